// Global memory for the codec manager's buffers: moveable and shareable, as
// the codec manager expects of them, locked for as long as it is held.
#pragma once

#include <cstdint>
#include <utility>

#include "win32/kernel.h"

namespace wave_module {

// A locked global memory block, unlocked and freed on every path out. Empty
// (data() null) when the allocation or the lock failed, or once moved from.
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(SIZE_T bytes) : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, bytes)) {
        if (handle_ != nullptr) data_ = static_cast<uint8_t*>(GlobalLock(handle_));
    }
    ~GlobalBlock() { Release(); }
    GlobalBlock(GlobalBlock&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}
    GlobalBlock& operator=(GlobalBlock&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = std::exchange(other.handle_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    uint8_t* data() const { return data_; }

private:
    void Release() {
        if (handle_ == nullptr) return;
        if (data_ != nullptr) GlobalUnlock(handle_);
        GlobalFree(handle_);
        handle_ = nullptr;
        data_ = nullptr;
    }

    HGLOBAL handle_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace wave_module
