// Scratch files for the container and import tests, opened through the
// kernel stand-in as the module opens them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host_app/host.h"
#include "scratch_dir.h"
#include "wav_builder.h"
#include "win32/kernel.h"

namespace wave_test {

// A scratch directory that also writes a test's files into itself.
class TempDir : public ScratchDir {
public:
    TempDir() : ScratchDir("wave-F") {}
    // Writes bytes to a new file of that name; empty on failure.
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = File(name);
        return WriteFile(path, bytes) ? path : std::string();
    }
};

// A read handle on a file, closed at the end of its scope.
class KernelFile {
public:
    explicit KernelFile(const std::string& path) {
        const std::u16string path16 = host_app::ToUtf16(path);
        handle_ = CreateFileW(path16.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~KernelFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    HANDLE get() const { return handle_; }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline uint32_t Id(const char* code) {
    return uint32_t(uint8_t(code[0])) | (uint32_t(uint8_t(code[1])) << 8) |
           (uint32_t(uint8_t(code[2])) << 16) | (uint32_t(uint8_t(code[3])) << 24);
}

inline Bytes Filled(std::size_t n, uint8_t value) { return Bytes(n, value); }

}  // namespace wave_test
