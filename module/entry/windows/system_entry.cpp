// The module DLL's system entry routine, which the loader calls after the
// module's static objects are set up (process attach) and before they are
// torn down (process detach): the same order the ELF build's load hooks
// keep through their priorities.
#include <windows.h>

#include <cstdint>

#include "entry/module_ptr.h"
#include "tarn/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // No thread notices: the module starts its own worker and needs none.
        DisableThreadLibraryCalls(instance);
        // A failed creation leaves ModulePtr empty; file-type registration
        // then reports no extension list.
        (void)Tarn::Module::Create(instance, &wave_module::ModulePtr);
    }
    return TRUE;  // success, whatever the reason
}
