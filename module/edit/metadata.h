// Get and set metadata: the request passed to the media library on the
// file's handle, with the library's status returned unchanged.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "win32/kernel.h"

namespace wave_module {

// One metadata item: its four-character code as four bytes in memory (the
// first character at the lowest address), and the caller's buffer.
struct MetadataItem {
    uint32_t type = 0;
    void* buffer = nullptr;
    // Set: the bytes of buffer. Get: in, the room behind buffer; out, the
    // item's size as the library reports it, more than the room when the
    // buffer was too small.
    uint32_t size = 0;
};

// Fills the item's buffer with the file's item of its type and sets its
// size to the item's.
MediaStatus GetMetaData(HANDLE file, MetadataItem& item);
MediaStatus SetMetaData(HANDLE file, const MetadataItem& item);

}  // namespace wave_module
