// Reads a file's stored audio one block at a time, normalises it to
// interleaved floats and copies it out to the host's planar buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "wave/format_description.h"

namespace wave_module {

// Entry c: the source channel output c carries, or -1 for silence.
using ChannelMap = std::vector<int32_t>;

// blockStart of a handler with no current block.
inline constexpr int64_t kNoBlock = 2147483647;

class AudioHandler;

// Writes frameCount stored frames from position into destination and the
// number delivered into *framesRead; 0 or a result code.
using ReadFramesCallback = int32_t (*)(void* context, AudioHandler* handler, int64_t position,
                                       uint32_t frameCount, uint8_t* destination,
                                       uint32_t* framesRead);

class AudioHandler {
public:
    explicit AudioHandler(uint32_t maxOutputChannels);

    void SetChannels(uint32_t sourceChannels, uint32_t outputChannels);
    void SetChannelMask(uint32_t mask);
    void SelectSourceChannel(int32_t channel);
    void SetBlockBytes(uint32_t byteCount);
    int64_t ResolvePosition(int64_t requested);
    int32_t FillBlock(int64_t position, void* context);
    void PrepareFloatBlock();
    void CopyOut(float* const* buffers, int64_t& position, uint32_t& remaining,
                 uint32_t& outIndex) const;
    // Delivers n interleaved float frames of sourceChannels to every output
    // at outIndex, through the channel map as CopyOut does; the frames are
    // native floats at any byte address.
    void DeliverFrames(const void* frames, uint32_t n, float* const* buffers, uint32_t outIndex) const;

    // Marks that no block is current; the next request inside any range reads.
    void DropBlock();
    bool HasBlockAt(int64_t position) const;

    int64_t totalFrames = -1;
    uint32_t sourceChannels = 0;
    uint32_t outputChannels = 0;
    uint32_t bytesPerSample = 2;
    SampleType sampleType = kSampleInt16;
    uint32_t accessFlags = 0xFFFFFFFFu;
    // Byte offset of the first stored frame. Held in 64 bits so that a data
    // chunk beyond 2 GiB is read where it stands.
    int64_t dataOffset = -1;
    int32_t blockFrames = -1;
    uint32_t blockSamples = 0xFFFFFFFFu;
    int64_t blockStart = -1;
    int64_t resumeFrame = -1;
    ChannelMap channelMap;
    bool needsRemap = false;
    ReadFramesCallback readCallback = nullptr;
    // False in the no-block state, so that no position (2147483647 included)
    // is served from an empty or stale block.
    bool hasBlock = false;
    uint32_t maxOutputChannels;
    std::vector<uint8_t> rawBlock;
    std::vector<float> floatBlock;
};

// Converts count stored samples of the given type to floats.
void ConvertSamples(SampleType type, const uint8_t* stored, float* out, uint32_t count);
// Bytes one stored sample of the type occupies; 0 for the compressed type,
// which the codec path converts itself.
uint32_t StoredWidth(SampleType type);

}  // namespace wave_module
