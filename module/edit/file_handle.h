// The operating-system handle through which time code and metadata requests
// reach the file.
#pragma once

#include "win32/kernel.h"

namespace wave_module {

// The reader's access handle, or INVALID_HANDLE_VALUE when param1 holds no
// reader (null or the empty slot value) or the reader has no open handle.
HANDLE AccessHandleOf(const void* reader);

}  // namespace wave_module
