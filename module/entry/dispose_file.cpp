// Selector 9: closes the file and destroys its per-file state, in the order
// handler, codec block table, record.
#include <cstdlib>

#include "audio/codec_decoder.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleDisposeFile(void* hostParms, void* param1, void* param2) {
    HandleCloseFile(hostParms, param1, param2);

    auto* state = static_cast<WaveFileState*>(param2);
    if (state == nullptr) return wave_import::resOk;
    // Close leaves the codec stream open when the slot was already empty (the
    // host may keep the record); the record goes now, so its stream must too.
    CloseCodecStream(*state);
    state->handler.reset();
    // The table is grown with std::malloc/std::calloc blocks.
    std::free(state->blockTable);
    state->blockTable = nullptr;
    // Get-info creates the record with new.
    delete state;
    return wave_import::resOk;
}

}  // namespace wave_module
