// What the chunk scan reads: the media library's calls on a file handle in
// production (FileByteSource), bytes in memory in tests and fuzzing
// (MemoryByteSource). Every call returns ERROR_SUCCESS or the Windows error
// of its failure, ERROR_HANDLE_EOF for a read that ends early.
#pragma once

#include <cstdint>
#include <optional>

#include "base/code_kinds.h"
#include "win32/kernel.h"

namespace wave_module {

class ByteSource {
public:
    // The length in bytes; empty when the source cannot tell it.
    virtual std::optional<uint64_t> Length() = 0;
    // The position goes back to the first byte.
    virtual WindowsError Rewind() = 0;
    // count bytes at the position, which moves on past them.
    virtual WindowsError Read(void* destination, uint32_t count) = 0;
    virtual WindowsError Position(uint64_t* position) = 0;
    // A position past the end may be taken; a read there ends early.
    virtual WindowsError MoveTo(uint64_t position) = 0;
    // count bytes at position; the position stays where it was.
    virtual WindowsError ReadAt(uint64_t position, void* destination, uint32_t count) const = 0;

protected:
    ~ByteSource() = default;
};

}  // namespace wave_module
