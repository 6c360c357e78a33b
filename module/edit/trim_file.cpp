#include "edit/trim_file.h"

#include <cstdint>
#include <memory>
#include <new>

#include "audio/wave_file_state.h"
#include "edit/owned_handle.h"
#include "edit/temporary_copy.h"
#include "edit/trim_copy.h"
#include "edit/trim_header.h"
#include "edit/trim_plan.h"
#include "edit/trim_room.h"
#include "wave_import/results.h"
#include "win32/kernel.h"

namespace wave_module {

using namespace wave_import;

bool CanTrim(const WaveFileState& state) { return CopyableFrameBytes(state).has_value(); }

ModuleResult TrimFile(const WaveFileState& state, const TrimRequest& trim) {
    // A host that trims without asking can-trim first is refused the same
    // way, before any file is touched.
    const std::optional<uint32_t> copyable = CopyableFrameBytes(state);
    if (!copyable) return resCannotTrim;
    const uint32_t frameBytes = *copyable;

    // Allocated before anything is opened, so that a failure leaves no file
    // behind.
    const uint32_t bufferBytes = frameBytes * TrimChunkFrames(frameBytes, TrimFramesToCopy(state, trim));
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferBytes]);
    if (buffer == nullptr) return resOutOfMemory;

    if (trim.sourcePath == nullptr) return resOpenFailed;
    OwnedHandle input(CreateFileW(reinterpret_cast<LPCWSTR>(trim.sourcePath), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.IsOpen()) return resOpenFailed;
    // Room before the data for what a host carries over from the source, so
    // that its writes, and later edits, never go after the audio. A source
    // whose chunks cannot be read cannot be copied either.
    SourceItems items;
    if (const ModuleResult measured = MeasureSourceItems(input.get(), &items); measured != resOk)
        return measured;
    const TrimPlan plan = PlanTrim(state, frameBytes, trim, MetadataRoomFor(items));
    const std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[plan.dataStart]);
    if (header == nullptr) return resOutOfMemory;

    if (trim.destinationPath == nullptr) return resIoFailed;
    const auto destinationPath = reinterpret_cast<LPCWSTR>(trim.destinationPath);
    TemporaryCopy output(destinationPath);
    if (!output.IsOpen()) return resIoFailed;

    if (!WriteTrimHeader(output.get(), state, plan, header.get())) return resIoFailed;
    uint64_t copiedBytes = 0;
    ModuleResult result = CopyTrimFrames(input.get(), output.get(), buffer.get(), plan, trim, &copiedBytes);
    // The header describes exactly the whole frames written, on every path.
    if (!PatchTrimHeader(output.get(), plan, copiedBytes)) result = resIoFailed;
    // A finished or cancelled copy takes the destination's place; a failed
    // one is removed. Neither the source handle above nor the reader's
    // handles share delete access, so a destination that is the source
    // itself, under any name or hard link, cannot be replaced: the move
    // fails and the source survives.
    if (result == resOk && !output.MoveTo(destinationPath)) result = resIoFailed;
    return result;
}

}  // namespace wave_module
