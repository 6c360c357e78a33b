// The requests a host sends a loaded module, the same whichever loader
// mapped it (module_library.cpp and its Windows form load and unload).
#include "host_app/host.h"

namespace host_app {

int32_t ModuleLibrary::Call(uint32_t selector, void* hostParms, void* param1, void* param2) const {
    return entry_(selector, hostParms, param1, param2);
}

int32_t ModuleLibrary::Startup() const {
    wave_import::StartupRecord record{};
    return Call(wave_import::selInit, nullptr, &record, nullptr);
}

int32_t ModuleLibrary::Shutdown() const { return Call(wave_import::selShutdown, nullptr, nullptr, nullptr); }

}  // namespace host_app
