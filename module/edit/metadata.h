// Get and set metadata: the request passed to the media library on the
// file's handle, with the library's status returned unchanged.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave_import/records.h"
#include "win32/kernel.h"

namespace wave_module {

// Fills the record's buffer with the file's item of the record's type and
// sets its size to the item's.
MediaStatus GetMetaData(HANDLE file, wave_import::MetadataRecord& record);
MediaStatus SetMetaData(HANDLE file, const wave_import::MetadataRecord& record);

}  // namespace wave_module
