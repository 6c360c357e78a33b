// The copy loop of a trim: the planned frames, unchanged, from the source
// into the output in chunks, with a progress report after each.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "edit/trim_request.h"
#include "win32/kernel.h"

namespace wave_module {

struct TrimPlan;

// A chunk of the copy is 65536 frames, fewer where that would take more than
// the byte budget: frames of up to 64 bytes (eight channels of 64-bit
// samples) copy in chunks of 65536, a frame of 65535 bytes in chunks of 64.
// The budget bounds the copy's memory whatever the frame, where 65536 frames
// of 32768 bytes would need 2 GiB.
inline constexpr uint32_t kTrimChunkFrames = 65536;
inline constexpr uint32_t kTrimBufferBudget = 4u << 20;

// Frames of one chunk of a copy of framesToCopy frames of frameBytes (not 0)
// each: never more than the copy needs, and at least one.
uint32_t TrimChunkFrames(uint32_t frameBytes, uint64_t framesToCopy);

// buffer holds TrimChunkFrames(plan.frameBytes, plan.framesToCopy) frames. *copiedBytes gets the bytes of the
// whole frames written, also when the copy stops early: resIoFailed when a
// seek, read or write failed, the source ended before the planned frames or
// the plan holds fewer frames than the record asks for; resOk when it
// finished or the callback asked it to stop.
ModuleResult CopyTrimFrames(HANDLE input, HANDLE output, uint8_t* buffer, const TrimPlan& plan,
                            const TrimRequest& trim, uint64_t* copiedBytes);

}  // namespace wave_module
