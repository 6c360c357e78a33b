// One host and the loaded module file, shared by every test of a suite, as a
// host application keeps one of each for its whole run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host_app/host.h"

namespace wave_test {

class ModuleSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Load(); }
    static void TearDownTestSuite() { Unload(); }

    // A new host, and the module loaded and started in it.
    static void Load() {
        host_ = new host_app::Host();
        std::string error;
        module_ = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error).release();
        ASSERT_NE(module_, nullptr) << error;
        module_->Startup();
    }
    // The module unloaded first, as a host unloads it with every file
    // closed, then the host.
    static void Unload() {
        if (module_ != nullptr) module_->Shutdown();
        delete module_;
        module_ = nullptr;
        delete host_;
        host_ = nullptr;
    }

    static bool Loaded() { return module_ != nullptr; }
    static host_app::Host& host() { return *host_; }
    static const host_app::ModuleLibrary& module() { return *module_; }

    int32_t Call(uint32_t selector, void* param1, void* param2) const {
        return module_->Call(selector, host_->Parms(), param1, param2);
    }

private:
    static inline host_app::Host* host_ = nullptr;
    static inline host_app::ModuleLibrary* module_ = nullptr;
};

}  // namespace wave_test
