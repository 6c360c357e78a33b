// Shared arithmetic of the codecs whose source is a sequence of equal blocks
// that each decode on their own to the same number of PCM bytes.
#pragma once

#include <cstdint>

#include "codec_driver.h"

#pragma GCC visibility push(hidden)

namespace acm {

class BlockCodecDriver : public CodecDriver {
public:
    BlockCodecDriver(uint32_t sourceBlockBytes, uint32_t decodedBlockBytes)
        : sourceBlock_(sourceBlockBytes), decodedBlock_(decodedBlockBytes) {}

    uint32_t DecodedBytesFor(uint32_t sourceBytes) const override {
        return BlocksIn(sourceBytes, sourceBlock_) * decodedBlock_;
    }
    uint32_t SourceBytesFor(uint32_t decodedBytes) const override {
        return BlocksIn(decodedBytes, decodedBlock_) * sourceBlock_;
    }
    uint32_t MinimumSourceBytes() const override { return sourceBlock_; }
    // Blocks decode on their own: there is no state to forget.
    bool Reset() override { return true; }

    Conversion Decode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                      uint32_t destinationCapacity) override {
        uint32_t blocks = sourceLength / sourceBlock_;
        uint32_t room = destinationCapacity / decodedBlock_;
        if (room < blocks) blocks = room;
        DecodeBlocks(source, destination, blocks);
        return {blocks * sourceBlock_, blocks * decodedBlock_};
    }

protected:
    // Decodes blocks whole blocks; the caller has checked that they and their
    // output fit.
    virtual void DecodeBlocks(const uint8_t* source, uint8_t* destination, uint32_t blocks) = 0;

private:
    // Whole blocks of blockBytes in bytes, limited so that neither side of
    // the answer leaves 32 bits.
    uint32_t BlocksIn(uint32_t bytes, uint32_t blockBytes) const {
        uint32_t larger = sourceBlock_ > decodedBlock_ ? sourceBlock_ : decodedBlock_;
        uint32_t blocks = bytes / blockBytes;
        uint32_t limit = UINT32_MAX / larger;
        return blocks < limit ? blocks : limit;
    }

    uint32_t sourceBlock_;
    uint32_t decodedBlock_;
};

}  // namespace acm

#pragma GCC visibility pop
