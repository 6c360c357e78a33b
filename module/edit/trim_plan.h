// What a trim writes, worked out before any file is touched: the width of a
// stored frame, the fmt body carried over, the frames copied, the form of
// the output and where its fields stand.
#pragma once

#include <cstdint>
#include <optional>

#include "edit/trim_request.h"

namespace wave_module {

class WaveFileState;

// Bytes of one stored frame (never 0), or none when the file cannot be
// copied frame by frame.
std::optional<uint32_t> CopyableFrameBytes(const WaveFileState& state);

// The output's audio bytes start at a multiple of this: the page and sector
// size, so that a reader's unbuffered transfers of the audio start aligned.
inline constexpr uint32_t kTrimAudioAlignment = 4096;

// The frames asked for that the data chunk holds from the start frame on.
uint64_t TrimFramesToCopy(const WaveFileState& state, const TrimRequest& trim);

// The output: the RIFF header; a 28-byte "JUNK" (in the 64-bit form the
// "ds64" chunk of the same size) that a later upgrade to the 64-bit form
// turns into "ds64"; "fmt "; a "JUNK" filler, the room for metadata; "data".
struct TrimPlan {
    uint32_t frameBytes;
    uint32_t formatSize;  // fmt body bytes written
    uint32_t formatPad;   // 1 after an odd fmt body
    uint64_t framesToCopy;
    // RF64: the sizes stand in the "ds64" chunk right after "WAVE".
    bool form64;
    uint32_t formatBodyOffset;
    uint32_t fillerPosition;  // of the filler's chunk header
    uint32_t fillerSize;      // its body, even
    uint32_t dataSizePosition;
    uint32_t dataStart;      // of the audio bytes in the output, aligned
    int64_t sourcePosition;  // of the start frame in the source
};

// frameBytes is what CopyableFrameBytes(state) gives; room is the filler
// body wanted at least (MetadataRoomFor), which the alignment rounds up.
TrimPlan PlanTrim(const WaveFileState& state, uint32_t frameBytes, const TrimRequest& trim, uint64_t room);

}  // namespace wave_module
