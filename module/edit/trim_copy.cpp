/*
 * Copies the planned frames from source to output through one reused buffer. CopyTrimFrames seeks
 * only the source, so the output must already stand where the audio begins, as it does straight
 * after the header is written. The byte count handed back takes in whole frames alone, and the
 * header's sizes are later set from it.
 */
#include "edit/trim_copy.h"

#include <algorithm>

#include "edit/handle_io.h"
#include "edit/trim_plan.h"
#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

uint32_t TrimChunkFrames(uint32_t frameBytes, uint64_t framesToCopy) {
    // The quotient is 0 for a frame wider than the budget, hence the floor of 1; 128-byte frames
    // give 32768.
    const uint64_t byBudget = std::max<uint32_t>(1, kTrimBufferBudget / frameBytes);
    return uint32_t(std::max<uint64_t>(1, std::min({uint64_t{kTrimChunkFrames}, byBudget, framesToCopy})));
}

ModuleResult CopyTrimFrames(HANDLE input, HANDLE output, uint8_t* buffer, const TrimPlan& plan,
                            const TrimRequest& trim, uint64_t* copiedBytes) {
    const uint32_t frameBytes = plan.frameBytes;
    const uint32_t chunkFrames = TrimChunkFrames(frameBytes, plan.framesToCopy);
    const uint32_t bufferBytes = frameBytes * chunkFrames;
    ModuleResult result = resOk;
    *copiedBytes = 0;
    if (!SeekTo(input, plan.sourcePosition)) result = resIoFailed;

    uint64_t remaining = plan.framesToCopy;
    while (result == resOk && remaining > 0) {
        const uint32_t request = remaining < chunkFrames ? uint32_t(remaining) * frameBytes : bufferBytes;
        DWORD bytesRead = 0;
        if (!ReadFile(input, buffer, request, &bytesRead, nullptr) || bytesRead > request) {
            result = resIoFailed;
            break;
        }
        // Only whole frames are copied.
        const uint32_t wholeBytes = bytesRead - bytesRead % frameBytes;
        uint32_t written = 0;
        const bool wroteAll = wholeBytes == 0 || WriteAll(output, buffer, wholeBytes, &written);
        *copiedBytes += written - written % frameBytes;
        // If a write fails after 10 bytes of 4-byte frames, two frames (8 bytes) count as copied.
        remaining -= written / frameBytes;
        if (!wroteAll) {
            result = resIoFailed;
            break;
        }
        // A source that ends before the range ends the copy after this chunk.
        const bool sourceEnded = wholeBytes < request;
        if (sourceEnded) result = resIoFailed;
        if (wholeBytes != 0 && trim.progress != nullptr &&
            !trim.progress->GoOn(uint32_t(plan.framesToCopy - remaining), trim.frameCount)) {
            break;
        }
    }
    // With 1000 frames asked for and 600 planned, copying all 600 still fails; a stop before the
    // last of them keeps resOk.
    if (result == resOk && remaining == 0 && plan.framesToCopy < trim.frameCount) result = resIoFailed;
    return result;
}

}  // namespace wave_module
