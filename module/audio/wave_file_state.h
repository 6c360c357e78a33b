// The per-file private record created by get-info and destroyed by dispose.
#pragma once

#include <cstdint>
#include <memory>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "wave/format_analysis.h"
#include "wave/format_description.h"
#include "wave_import/records.h"
#include "win32/kernel.h"

namespace wave_module {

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

// The file's description and what its imports keep: the handler, the
// sequential position and the codec stream with its block table.
struct WaveFileState : StoredFormat {
    std::unique_ptr<AudioHandler> handler;
    int64_t nextFrame = 0;
    HACMSTREAM acmStream = nullptr;
    uint8_t acmStreamOpen = 0;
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
    // Source channels that reach an output, when fewer than the file holds
    // (a layout the six outputs cannot carry); else 0. The channel-count
    // notice then says so.
    uint32_t presentedChannels = 0;
};

// Describes the file behind `file` into `info` and, on success (resOk,
// resMoreChannels, resLastChannel, or resOutOfMemory for a missing codec
// block table), hands over a new WaveFileState as info.privateData. Throws
// std::bad_alloc when a container cannot grow; whatever the call created is
// released then.
DescribeOutcome DescribeWaveFile(HANDLE file, wave_import::FileInfoRecord& info);
// Closes the state's codec stream and frees the state, in the order
// handler, codec block table, record.
void DestroyWaveFileState(WaveFileState* state);

}  // namespace wave_module
