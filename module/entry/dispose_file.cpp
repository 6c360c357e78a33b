// Selector 9: closes the file and destroys its per-file state, in the order
// handler, codec block table, record.
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleDisposeFile(void* hostParms, void* param1, void* param2) {
    HandleCloseFile(hostParms, param1, param2);

    auto* state = static_cast<WaveFileState*>(param2);
    if (state == nullptr) return wave_import::resOk;
    DestroyWaveFileState(state);
    return wave_import::resOk;
}

}  // namespace wave_module
