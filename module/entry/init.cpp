// Selector 0: start-up, answered with the two flags the host reads.
#include "entry/handlers.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleInit(void* /*hostParms*/, void* param1, void* /*param2*/) {
    auto* record = static_cast<wave_import::StartupRecord*>(param1);
    // Without a record there is nothing to report into; start-up itself
    // needs nothing else.
    if (record != nullptr) {
        record->flagA = wave_import::kStartupFlagSet;
        record->flagB = wave_import::kStartupFlagSet;
    }
    return wave_import::resStartupDone;
}

}  // namespace wave_module
