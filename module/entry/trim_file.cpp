// Selector 44: a frame range of the file copied into a new WAVE file.
#include "edit/trim_file.h"
#include "audio/wave_file_state.h"
#include "edit/trim_request.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

// The host's progress callback, called with its own data.
class HostTrimProgress final : public TrimProgress {
public:
    explicit HostTrimProgress(const wave_import::TrimRecord& trim) : trim_(trim) {}
    bool GoOn(uint32_t framesDone, uint32_t totalFrames) override {
        return trim_.progressCallback(framesDone, totalFrames, trim_.progressData) !=
               wave_import::kTrimProgressStop;
    }

private:
    const wave_import::TrimRecord& trim_;
};

}  // namespace

int32_t HandleTrimFile(void* /*hostParms*/, void* param1, void* param2) {
    const auto* trim = static_cast<const wave_import::TrimRecord*>(param2);
    if (trim == nullptr || trim->privateData == nullptr) return wave_import::resOk;
    const auto& state = *static_cast<const WaveFileState*>(trim->privateData);
    const auto* source = static_cast<const wave_import::FileOpenRecord*>(param1);
    HostTrimProgress progress(*trim);
    TrimRequest request;
    request.sourcePath = source != nullptr ? source->filePath : nullptr;
    request.destinationPath = trim->destinationPath;
    request.startFrame = trim->startFrame;
    request.frameCount = trim->frameCount;
    // Null data disables the callback.
    if (trim->progressCallback != nullptr && trim->progressData != nullptr) request.progress = &progress;
    return HostResult(TrimFile(state, request));
}

}  // namespace wave_module
