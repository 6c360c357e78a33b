// The interface every codec driver implements: a driver knows its format and
// its codec units (blocks or frames), never chunks, files or stream headers.
#pragma once

#include <cstdint>
#include <memory>

#include "acm/acm.h"

#pragma GCC visibility push(hidden)

namespace acm {

// What one decode call took from the source and gave to the destination.
struct Conversion {
    uint32_t consumed = 0;
    uint32_t produced = 0;
};

class CodecDriver {
public:
    virtual ~CodecDriver() = default;

    // PCM bytes that the whole codec units in sourceBytes decode to; 0 when
    // sourceBytes holds less than one unit.
    virtual uint32_t DecodedBytesFor(uint32_t sourceBytes) const = 0;
    // Source bytes of the whole units whose output fits in decodedBytes; 0
    // when not even one unit fits.
    virtual uint32_t SourceBytesFor(uint32_t decodedBytes) const = 0;
    // The shortest source buffer a conversion header may carry.
    virtual uint32_t MinimumSourceBytes() const = 0;

    // Forgets everything earlier conversions left in the decoder; false when
    // the fresh state cannot be allocated.
    virtual bool Reset() = 0;
    // Decodes whole units only: those that lie complete in the source and
    // whose output fits in the destination. Reads no byte at or past
    // sourceLength and writes none at or past destinationCapacity.
    virtual Conversion Decode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                              uint32_t destinationCapacity) = 0;
};

// A driver's two entry points: the format check answers whether the driver
// decodes a format (MMSYSERR_NOERROR or the reason it cannot); Open builds a
// decoder for a format that passed the check, or null when out of memory.
struct CodecEntry {
    uint16_t formatTag;
    MMRESULT (*check)(const WAVEFORMATEX& format);
    std::unique_ptr<CodecDriver> (*open)(const WAVEFORMATEX& format);
};

// The driver for a format tag, or null when no driver decodes it.
const CodecEntry* FindCodec(uint16_t formatTag);

// Each defined in its driver's file.
extern const CodecEntry kMsAdpcmCodec;
extern const CodecEntry kImaAdpcmCodec;
extern const CodecEntry kAlawCodec;
extern const CodecEntry kMulawCodec;
extern const CodecEntry kGsm610Codec;
extern const CodecEntry kMpegCodec;
extern const CodecEntry kMpegLayer3Codec;

}  // namespace acm

#pragma GCC visibility pop
