// A file handle as a byte source, through the media library's reads and
// seeks, as every import reads.
#pragma once

#include "wave/byte_source.h"
#include "win32/kernel.h"

namespace wave_module {

class FileByteSource final : public ByteSource {
public:
    // file stays the caller's, and open while the source is used.
    explicit FileByteSource(HANDLE file) : file_(file) {}

    std::optional<uint64_t> Length() override;
    WindowsError Rewind() override;
    WindowsError Read(void* destination, uint32_t count) override;
    WindowsError Position(uint64_t* position) override;
    WindowsError MoveTo(uint64_t position) override;
    WindowsError ReadAt(uint64_t position, void* destination, uint32_t count) const override;

private:
    HANDLE file_;
};

}  // namespace wave_module
