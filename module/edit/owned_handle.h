// A kernel file handle closed when its owner goes out of scope, on every
// path.
#pragma once

#include "win32/kernel.h"

namespace wave_module {

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (IsOpen()) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void Close() { Adopt(INVALID_HANDLE_VALUE); }
    void Adopt(HANDLE handle) {
        if (IsOpen()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

}  // namespace wave_module
