// The module file as a host loads it: dlopen, one entry point, dlclose.
// Written from the host interface alone.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "wave_import/entry.h"

namespace abi_test {

inline const std::string kModulePath = WAVE_TEST_BIN_DIR "/wave_importer.so";

class ModuleFile {
public:
    ModuleFile() = default;
    ~ModuleFile() { Unload(); }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    // Empty on success, else the loader's message.
    std::string Load() {
        handle_ = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return dlerror();
        entry_ = reinterpret_cast<XImportEntryFn>(dlsym(handle_, kXImportEntryName));
        if (entry_ == nullptr) return "no xImportEntry in " + kModulePath;
        return {};
    }
    void Unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
        entry_ = nullptr;
    }
    int32_t Call(uint32_t selector, void* hostParms = nullptr, void* param1 = nullptr,
                 void* param2 = nullptr) const {
        return entry_(selector, hostParms, param1, param2);
    }

    // True while the process has the module file mapped.
    static bool Mapped() {
        void* handle = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        dlclose(handle);
        return true;
    }

private:
    void* handle_ = nullptr;
    XImportEntryFn entry_ = nullptr;
};

}  // namespace abi_test
