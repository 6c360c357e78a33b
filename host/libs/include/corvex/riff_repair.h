// Mending the size fields of a WAVE file whose header disagrees with what
// the file holds: written to a pipe (sizes never filled in), cut short, or
// left by a recorder that stopped before it wrote its sizes. Only size
// fields change (RIFF, data, fact, ds64); no audio byte moves.
#pragma once

#include <cstdint>
#include <string>

#include "win32/kernel.h"

namespace corvex {

// Why a file cannot be mended.
enum class RepairRefusal {
    kNone,
    kNotWave,          // not a RIFF, RF64 or BW64 WAVE file
    kNoFormat,         // no "fmt " chunk before the audio, or one too short
    kNoBlockAlign,     // the format states a block align of 0
    kNoData,           // no "data" chunk
    kChunkCutBefore,   // a chunk before the audio runs past the end of the file
    kTooLargeForRiff,  // the audio is past what a 32-bit RIFF size can count
};

// What follows the last whole chunk, which a repair leaves as it is.
enum class TrailingKind {
    kNone,
    kZeros,  // zeros, as a writer's sector padding leaves
    kId3v1,  // a 128-byte ID3v1 tag
    kOther,
};

struct RepairPlan {
    uint64_t fileLength = 0;
    bool rf64 = false;
    uint64_t riffSizeBefore = 0;
    uint64_t riffSizeAfter = 0;
    uint64_t dataSizeBefore = 0;
    uint64_t dataSizeAfter = 0;
    uint64_t dataAt = 0;  // the data chunk's header
    bool dataRunsToEnd = false;
    // Bytes of a last frame or block too short to decode, cut off the end.
    uint64_t partialBytes = 0;
    bool addPad = false;  // an odd data chunk at the end gets its pad byte
    bool hasFact = false;
    uint64_t factBefore = 0;
    uint64_t factAfter = 0;
    uint64_t trailingAt = 0;
    uint64_t trailingBytes = 0;
    TrailingKind trailing = TrailingKind::kNone;
    RepairRefusal refusal = RepairRefusal::kNone;

    // True when some size field or the file's length would change.
    bool Changes() const {
        return riffSizeBefore != riffSizeAfter || dataSizeBefore != dataSizeAfter ||
               factBefore != factAfter || partialBytes != 0 || addPad;
    }
};

struct RepairOptions {
    // Bytes after a data chunk that its size does not count, and that are
    // no chunk, are audio recorded after the header was last written.
    bool tailIsAudio = false;
};

// What a repair would do; reads only. kVfwOk with refusal kNone when the
// plan can be carried out, kVfwNotWave with the refusal otherwise, or the
// read's failure.
int32_t PlanRiffRepair(HANDLE file, const RepairOptions& options, RepairPlan* plan);

// Plans and carries out the repair on a handle open for writing, held
// against other writers of the file's metadata from the first read to the
// last write. Every step leaves a file that reads at least as well as the
// one before it: a partial last frame is cut first, then the data size, the
// pad byte, the fact count and last the RIFF size are written, so a repair
// stopped at any point leaves a file that a second repair completes.
int32_t RepairRiffSizes(HANDLE file, const RepairOptions& options, RepairPlan* plan);

// The refusal in words: "no data chunk", ...
std::string RepairRefusalText(RepairRefusal refusal);

}  // namespace corvex
