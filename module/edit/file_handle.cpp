#include "edit/file_handle.h"

#include <cstdint>

#include "io/async_file_reader.h"
#include "wave_import/records.h"

namespace wave_module {

HANDLE AccessHandleOf(const void* reader) {
    if (reader == nullptr) return INVALID_HANDLE_VALUE;
    if (reinterpret_cast<uintptr_t>(reader) == wave_import::kNoReader) return INVALID_HANDLE_VALUE;
    return static_cast<const AsyncFileReader*>(reader)->accessHandle;
}

}  // namespace wave_module
