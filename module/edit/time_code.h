// Get and set time code: the five strings passed between the caller and the
// media library.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "corvex/time_code.h"
#include "win32/kernel.h"

namespace wave_module {

// The file's time code into strings, each NUL-terminated within its field
// (empty where the library gives none); resFileUnreadable, strings left as
// they were, when the library cannot read the file.
ModuleResult GetTimeCode(HANDLE file, TimeCodeBlock& strings);
// Stores the strings in the file; resIoFailed when the library refuses them.
ModuleResult SetTimeCode(HANDLE file, const TimeCodeBlock& strings);

}  // namespace wave_module
