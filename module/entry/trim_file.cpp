// Selector 44: a frame range of the file copied into a new WAVE file.
#include "edit/trim_file.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleTrimFile(void* /*hostParms*/, void* param1, void* param2) {
    const auto* trim = static_cast<const wave_import::TrimRecord*>(param2);
    if (trim == nullptr || trim->privateData == nullptr) return wave_import::resOk;
    const auto& state = *static_cast<const WaveFileState*>(trim->privateData);
    return HostResult(TrimFile(state, static_cast<const wave_import::FileOpenRecord*>(param1), trim));
}

}  // namespace wave_module
