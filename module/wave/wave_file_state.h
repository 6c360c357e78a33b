// The per-file private record created by get-info and destroyed by dispose.
#pragma once

#include <cstdint>
#include <memory>

#include "acm/acm.h"
#include "audio/audio_handler.h"

namespace wave_module {

// Bytes of the format chunk body kept; a longer chunk is read up to this.
inline constexpr uint32_t kSourceFormatCapacity = 1024;

struct BlockTableEntry {
    uint32_t sourceBytes;   // compressed bytes consumed; 0: not decoded yet
    uint32_t decodedBytes;  // 16-bit PCM bytes produced
};
static_assert(sizeof(BlockTableEntry) == 8);

inline constexpr int32_t kBlockTableGrowth = 60;

// Where the last lookup found its block: the entry's index and the sums of
// the entries before it. Decoding moves forward, so the next lookup starts
// here rather than walking the table from its start.
struct BlockTableCursor {
    int32_t index = 0;
    uint64_t sourceStart = 0;
    uint64_t decodedStart = 0;
};

struct WaveFileState {
    std::unique_ptr<AudioHandler> handler;
    int64_t nextFrame = 0;
    uint32_t sourceBlockBytes = 0;
    uint32_t decodedBlockBytes = 0;
    WAVEFORMATEX decodeFormat{};
    HACMSTREAM acmStream = nullptr;
    uint8_t acmStreamOpen = 0;
    uint32_t fmtSize = 0;  // as recorded by the chunk index
    uint8_t sourceFormat[kSourceFormatCapacity]{};
    // Allocated with std::malloc/std::calloc and grown with a fresh block;
    // freed with std::free.
    BlockTableEntry* blockTable = nullptr;
    int32_t blockTableCount = 0;
    uint8_t splitToMono = 0;
    uint32_t splitChannelCount = 0;
    // Table index of the block whose conversion would continue the open
    // codec stream's state (the block after the last one converted); -1 when
    // the next conversion must start from a fresh state.
    int32_t codecStreamNextBlock = -1;
    BlockTableCursor blockCursor;
    // Bytes of the data chunk that the file holds: compressed reads stop at
    // its end, so the chunks after it are never decoded as audio.
    uint64_t dataBytes = 0;
    // The format handed to the codec manager: the stored body, or for an
    // extensible file with a codec sub-format, the plain format of that
    // codec (its tag, and the codec's own extension after the GUID).
    uint8_t codecFormat[kSourceFormatCapacity]{};
    // Source channels that reach an output, when fewer than the file holds
    // (a layout the six outputs cannot carry); else 0. The channel-count
    // notice then says so.
    uint32_t presentedChannels = 0;
};

// Little-endian field reads of the stored format body; fields past the
// stored bytes read as 0 because the body is zero after its end.
inline uint16_t FormatU16(const WaveFileState& s, uint32_t offset) {
    if (offset + 2 > kSourceFormatCapacity) return 0;
    return static_cast<uint16_t>(s.sourceFormat[offset] | (s.sourceFormat[offset + 1] << 8));
}
inline uint32_t FormatU32(const WaveFileState& s, uint32_t offset) {
    if (offset + 4 > kSourceFormatCapacity) return 0;
    return static_cast<uint32_t>(s.sourceFormat[offset]) |
           (static_cast<uint32_t>(s.sourceFormat[offset + 1]) << 8) |
           (static_cast<uint32_t>(s.sourceFormat[offset + 2]) << 16) |
           (static_cast<uint32_t>(s.sourceFormat[offset + 3]) << 24);
}

}  // namespace wave_module
