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

struct TrimPlan {
    uint32_t frameBytes;
    uint32_t formatSize;  // fmt body bytes written
    uint32_t formatPad;   // 1 after an odd fmt body
    // The frames asked for that the data chunk holds from the start frame on.
    uint64_t framesToCopy;
    // RF64: the sizes stand in a "ds64" chunk right after "WAVE".
    bool form64;
    uint32_t formatBodyOffset;
    uint32_t dataSizePosition;
    uint32_t dataStart;      // of the audio bytes in the output
    int64_t sourcePosition;  // of the start frame in the source
};

// frameBytes is what CopyableFrameBytes(state) gives.
TrimPlan PlanTrim(const WaveFileState& state, uint32_t frameBytes, const TrimRequest& trim);

}  // namespace wave_module
