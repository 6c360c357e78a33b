// Scratch directories, UTF-16 paths and handle ownership for the kernel
// stand-in's tests. Files are prepared and inspected with POSIX calls, so the
// checks do not depend on the code under test.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "win32/kernel.h"

namespace win32_test {

// Waits that a correct implementation ends at once end long before this;
// the bound turns a hang into a failure. It measures nothing.
inline constexpr DWORD kLivenessBoundMs = 30000;

// Paths here are ASCII; each byte becomes one UTF-16 unit.
inline std::u16string Widen(const std::string& ascii) {
    std::u16string wide;
    for (char c : ascii) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}

// A scratch directory that also names its files in UTF-16.
class ScratchDir : public wave_test::ScratchDir {
public:
    explicit ScratchDir(const std::string& base = "/tmp") : wave_test::ScratchDir("win32-test", base) {}
    std::u16string Wide(const std::string& name) const { return Widen(File(name)); }
};

// Closes a kernel handle at the end of its scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }

    HANDLE get() const { return handle_; }
    // Gives up ownership: the caller closes the handle.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline Handle OpenFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return Handle(CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

inline bool WritePosix(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

inline std::string ReadPosix(const std::string& path) {
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace win32_test
