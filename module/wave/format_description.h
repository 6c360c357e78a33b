// What format analysis learns of a file: its format chunk as stored, the
// conversion its compressed data decodes by, and how its samples are laid
// out. The audio layer builds the file's handler and state from it.
#pragma once

#include <cstdint>
#include <optional>

#include "acm/acm.h"
#include "base/little_endian.h"

namespace wave_module {

// Encoding of the stored samples.
enum SampleType : uint32_t {
    kSampleUInt8 = 2,
    kSampleInt16 = 3,
    kSampleInt24 = 4,
    kSampleInt32 = 5,
    kSampleFloat32 = 6,
    kSampleFloat64 = 7,
    kSampleInt64 = 8,
    kSampleCompressed = 12,  // decoded to 16-bit by the codec path
};

// Bytes of the format chunk body kept; a longer chunk is read up to this.
inline constexpr uint32_t kSourceFormatCapacity = 1024;

// The fields of the format chunk's header.
struct FormatHeader {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t avgBytes;
    uint16_t blockAlign;
    uint16_t bits;
    uint16_t cbSize;
};

// The format chunk and the sizes of the codec path's conversion blocks.
struct StoredFormat {
    uint32_t sourceBlockBytes = 0;
    uint32_t decodedBlockBytes = 0;
    WAVEFORMATEX decodeFormat{};
    uint32_t fmtSize = 0;  // as recorded by the chunk index
    uint8_t sourceFormat[kSourceFormatCapacity]{};
    // The header fields of sourceFormat, read once by the analysis; the
    // stored tag, also for an extensible file.
    FormatHeader header{};
    // Bytes of the data chunk that the file held at describe, which the
    // length of compressed audio is counted from.
    uint64_t dataBytes = 0;
    // The data chunk's size as its header (or "ds64") states it, which may
    // be more than the file holds. Compressed reads stop at its end, so the
    // chunks after it are never decoded as audio.
    uint64_t statedDataBytes = 0;
    // For a codec whose data is a run of fixed blocks, the bytes of one: a
    // file that ends inside the data chunk is decoded to its last whole
    // block. None for codecs whose frames state their own lengths.
    std::optional<uint32_t> wholeBlockBytes;
    // The format handed to the codec manager: the stored body, or for an
    // extensible file with a codec sub-format, the plain format of that
    // codec (its tag, and the codec's own extension after the GUID).
    uint8_t codecFormat[kSourceFormatCapacity]{};
};

// Little-endian field reads of the stored format body; fields past the
// stored bytes read as 0 because the body is zero after its end.
inline uint16_t FormatU16(const StoredFormat& s, uint32_t offset) {
    if (offset + 2 > kSourceFormatCapacity) return 0;
    return LoadU16(s.sourceFormat + offset);
}
inline uint32_t FormatU32(const StoredFormat& s, uint32_t offset) {
    if (offset + 4 > kSourceFormatCapacity) return 0;
    return LoadU32(s.sourceFormat + offset);
}

// The stored samples as the handler reads them.
struct StreamDescription {
    uint32_t sourceChannels = 0;
    // Outputs asked for; the handler carries at most its maximum.
    uint32_t outputChannels = 0;
    // Set for an extensible file, whose outputs are laid out by channelMask
    // (0: the channels in their stored order).
    bool byMask = false;
    uint32_t channelMask = 0;
    uint32_t bytesPerSample = 0;
    SampleType sampleType = kSampleInt16;
    // Frames of audio. The analysis counts them, and finds the data offset,
    // for every stream it describes; a stream not yet described has none.
    int64_t totalFrames = 0;
    // Compressed data is decoded in order only: every import but one from
    // frame 0 continues where the last one ended.
    bool sequentialOnly = false;
    // Byte offset of the first stored frame.
    int64_t dataOffset = 0;
};

// What a file's description says of its samples. Analysis settles each
// part in turn, and a file refused part way keeps the parts settled before
// the refusal: the rate once the header is read, the type once the stored
// form is judged, the access once the path that reads it is known.
struct SampleReport {
    std::optional<uint32_t> rate;  // frames per second delivered (decoded, for a compressed file)
    std::optional<SampleType> type;
    // The stored form was judged and cannot be converted; type stays empty.
    bool unconvertible = false;
    std::optional<bool> sequentialOnly;
};

struct FormatDescription {
    StoredFormat stored;
    StreamDescription stream;
    SampleReport report;
};

}  // namespace wave_module
