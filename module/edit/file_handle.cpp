/*
 * ReaderFromValue decides whether the opaque value names a reader, so AccessHandle is never called
 * through null.
 */
#include "edit/file_handle.h"

#include "io/async_file_reader.h"
#include "io/reader_value.h"

namespace wave_module {

HANDLE AccessHandleOf(const void* reader) {
    const AsyncFileReader* file = ReaderFromValue(reader);
    return file != nullptr ? file->AccessHandle() : INVALID_HANDLE_VALUE;
}

}  // namespace wave_module
