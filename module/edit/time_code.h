// Get and set time code: the five strings passed between the host's record
// and the media library, each held within its field.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave_import/records.h"
#include "win32/kernel.h"

namespace wave_module {

// The file's time code into the record; resFileUnreadable, the record left
// as it was, when the library cannot read the file.
ModuleResult GetTimeCode(HANDLE file, wave_import::TimeCodeRecord& record);
// Stores the record's time code in the file; resIoFailed when the library
// refuses it.
ModuleResult SetTimeCode(HANDLE file, const wave_import::TimeCodeRecord& record);

}  // namespace wave_module
