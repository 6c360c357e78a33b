// Selector 43: whether the file can be trimmed.
#include "audio/wave_file_state.h"
#include "edit/trim_file.h"
#include "entry/handlers.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

// A null record or null private data gets the same answer as a file whose frames cannot be copied.
int32_t HandleCanTrim(void* /*hostParms*/, void* param1, void* /*param2*/) {
    const auto* record = static_cast<const wave_import::CanTrimRecord*>(param1);
    if (record == nullptr || record->privateData == nullptr) return wave_import::resCannotTrim;
    // The cast checks nothing: privateData must point to a live WaveFileState.
    const auto& state = *static_cast<const WaveFileState*>(record->privateData);
    return CanTrim(state) ? wave_import::resOk : wave_import::resCannotTrim;
}

}  // namespace wave_module
