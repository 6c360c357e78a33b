// Can-trim and trim: a frame range of an uncompressed file copied, byte for
// byte, into a new WAVE file through two handles of the trim's own; the copy
// replaces the destination only once it is complete.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave_import/records.h"

namespace wave_module {

class WaveFileState;

// Whether the file's frames can be copied as they are stored.
bool CanTrim(const WaveFileState& state);
// Copies the record's frame range of the file whose path source holds into
// the record's destination, with progress reports and cancellation; a
// cancelled copy is kept. source may be null (resOpenFailed).
ModuleResult TrimFile(const WaveFileState& state, const wave_import::FileOpenRecord* source,
                      const wave_import::TrimRecord* trim);

}  // namespace wave_module
