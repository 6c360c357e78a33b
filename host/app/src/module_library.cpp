/*
 * Loads an importer module with dlopen, looks up its entry point by name and gives both to a
 * ModuleLibrary, whose destructor unloads the library. The entry point must therefore not be
 * called once that object is gone.
 */
#include <dlfcn.h>

#include <string>

#include "host_app/host.h"

namespace host_app {

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the module's symbols out of the process namespace, as a
    // system loader keeps one module's exports from another's.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        if (error) *error = "cannot load module " + path + ": " + (reason ? reason : "unknown error");
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(library, kXImportEntryName);
    if (symbol == nullptr) {
        if (error) *error = "module " + path + " exports no " + kXImportEntryName;
        // No ModuleLibrary owns the handle yet, so it is closed by hand.
        dlclose(library);
        return nullptr;
    }
    auto entry = reinterpret_cast<XImportEntryFn>(symbol);
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(library, entry));
}

std::string ModuleLibrary::DefaultPath() {
    Dl_info info{};
    // Looking up this function's own address yields the file that holds this code, be it the
    // program or a shared library.
    if (dladdr(reinterpret_cast<void*>(&ModuleLibrary::DefaultPath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return WAVE_MODULE_FILE;
    }
    std::string self = info.dli_fname;
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos) return WAVE_MODULE_FILE;
    // The slash is kept: /opt/app/host gives /opt/app/ and then the module's file name.
    return self.substr(0, slash + 1) + WAVE_MODULE_FILE;
}

ModuleLibrary::~ModuleLibrary() { dlclose(library_); }

}  // namespace host_app
