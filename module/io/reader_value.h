// The reader value the host hands back with a file's requests: what the open
// stored in the file's slot, which holds -1 once the file is closed.
#pragma once

#include <cstdint>

#include "wave_import/records.h"

namespace wave_module {

class AsyncFileReader;

// The file's reader, or null when the value names none (null, or the empty
// slot's -1).
inline AsyncFileReader* ReaderFromValue(const void* value) {
    if (value == nullptr || reinterpret_cast<uintptr_t>(value) == wave_import::kNoReader) return nullptr;
    return static_cast<AsyncFileReader*>(const_cast<void*>(value));
}

}  // namespace wave_module
