// The copy loop of a trim: the planned frames, unchanged, from the source
// into the output in chunks, with a progress report after each.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "edit/trim_request.h"
#include "win32/kernel.h"

namespace wave_module {

struct TrimPlan;

inline constexpr uint32_t kTrimChunkFrames = 65536;

// buffer holds kTrimChunkFrames frames. *copiedBytes gets the bytes of the
// whole frames written, also when the copy stops early: resIoFailed when a
// seek, read or write failed, the source ended before the planned frames or
// the plan holds fewer frames than the record asks for; resOk when it
// finished or the callback asked it to stop.
ModuleResult CopyTrimFrames(HANDLE input, HANDLE output, uint8_t* buffer, const TrimPlan& plan,
                            const TrimRequest& trim, uint64_t* copiedBytes);

}  // namespace wave_module
