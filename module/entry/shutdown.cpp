// Selector 1: the module lets go of its object; file-type registration has
// no extension list to give afterwards.
#include "entry/handlers.h"
#include "entry/module_ptr.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleShutdown(void* /*hostParms*/, void* /*param1*/, void* /*param2*/) {
    // Assigning the empty value drops the global reference; a second
    // shutdown finds the pointer empty and changes nothing.
    ModulePtr = Tarn::Module::Ptr();
    return wave_import::resAcknowledged;
}

}  // namespace wave_module
