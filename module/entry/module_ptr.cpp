#include "entry/module_ptr.h"

#include "base/init_order.h"

namespace wave_module {

// Set up before the completion worker's state so that its exit action, which
// releases the module object, runs after theirs at unload.
Tarn::Module::Ptr ModulePtr __attribute__((init_priority(WAVE_INIT_PRIORITY_MODULE_PTR)));

}  // namespace wave_module
