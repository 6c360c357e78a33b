// The module file's system entry routine, driven by the loader: process
// attach when the module is loaded, process detach when it is unloaded.
#include <dlfcn.h>

#include <cstdint>

#include "base/init_order.h"
#include "entry/module_ptr.h"
#include "tarn/module.h"

namespace wave_module {
namespace {

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

int32_t SystemEntry(void* instance, uint32_t reason) {
    if (reason == kProcessAttach) {
        // A failed creation leaves ModulePtr empty; file-type registration
        // then reports no extension list.
        (void)Tarn::Module::Create(instance, &ModulePtr);
    }
    return 1;  // success, whatever the reason
}

// The instance handle is the base address at which the loader mapped this
// module, found through a function that lives inside it.
void* ModuleInstance() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleInstance), &info) == 0) return nullptr;
    return info.dli_fbase;
}

// Runs after ModulePtr and the completion worker's state are set up.
__attribute__((constructor(WAVE_INIT_PRIORITY_SYSTEM_ENTRY))) void OnProcessAttach() {
    SystemEntry(ModuleInstance(), kProcessAttach);
}

__attribute__((destructor(WAVE_INIT_PRIORITY_SYSTEM_ENTRY))) void OnProcessDetach() {
    SystemEntry(ModuleInstance(), kProcessDetach);
}

}  // namespace
}  // namespace wave_module
