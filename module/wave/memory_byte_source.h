// Bytes in memory as a byte source, for tests and fuzzing: the chunk scan
// without a file.
#pragma once

#include <algorithm>
#include <cstring>

#include "wave/byte_source.h"

namespace wave_module {

class MemoryByteSource final : public ByteSource {
public:
    // The bytes stay the caller's, unchanged while the source is used.
    MemoryByteSource(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

    std::optional<uint64_t> Length() override { return size_; }
    WindowsError Rewind() override {
        position_ = 0;
        return WindowsError{ERROR_SUCCESS};
    }
    WindowsError Read(void* destination, uint32_t count) override {
        const WindowsError result = ReadAt(position_, destination, count);
        position_ = result.failed() ? std::max(position_, size_) : position_ + count;
        return result;
    }
    WindowsError Position(uint64_t* position) override {
        *position = position_;
        return WindowsError{ERROR_SUCCESS};
    }
    WindowsError MoveTo(uint64_t position) override {
        position_ = position;
        return WindowsError{ERROR_SUCCESS};
    }
    // A read that runs past the end copies the bytes there are, as a file's
    // does, and ends early.
    WindowsError ReadAt(uint64_t position, void* destination, uint32_t count) const override {
        const uint64_t there = position < size_ ? std::min<uint64_t>(count, size_ - position) : 0;
        if (there != 0) std::memcpy(destination, bytes_ + position, there);
        return WindowsError{there == count ? ERROR_SUCCESS : ERROR_HANDLE_EOF};
    }

private:
    const uint8_t* bytes_;
    uint64_t size_;
    uint64_t position_ = 0;
};

}  // namespace wave_module
