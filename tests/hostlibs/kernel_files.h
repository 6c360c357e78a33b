// Scratch files for the host library tests, opened through the kernel
// stand-in as the host and the module open them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_dir.h"
#include "tool_runner.h"
#include "win32/kernel.h"

namespace hostlibs_test {

using wave_test::ScratchDir;

// Scratch paths are ASCII, so widening each byte is the UTF-16 form.
inline std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

// A kernel handle closed at the end of its scope.
class KernelFile {
public:
    KernelFile(const std::string& path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
        const std::u16string wide = Wide(path);
        handle_ =
            CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~KernelFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using wave_test::Quoted;
using wave_test::RunQuietly;

}  // namespace hostlibs_test
