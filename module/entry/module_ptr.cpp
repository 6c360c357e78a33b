#include "entry/module_ptr.h"

#include "entry/handlers.h"
#include "entry/init_order.h"
#include "wave_import/results.h"

namespace wave_module {

// Set up before the completion worker's state so that its exit action, which
// releases the module object, runs after theirs at unload.
Tarn::Module::Ptr ModulePtr __attribute__((init_priority(WAVE_INIT_PRIORITY_MODULE_PTR)));

int32_t HandleShutdown(void* /*hostParms*/, void* /*param1*/, void* /*param2*/) {
    // Assigning the empty value drops the global reference; a second
    // shutdown finds the pointer empty and changes nothing.
    ModulePtr = Tarn::Module::Ptr();
    return wave_import::resAcknowledged;
}

}  // namespace wave_module
