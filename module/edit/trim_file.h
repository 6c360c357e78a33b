// Can-trim and trim: a frame range of an uncompressed file copied, byte for
// byte, into a new WAVE file through two handles of the trim's own; the copy
// replaces the destination only once it is complete.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "edit/trim_request.h"

namespace wave_module {

class WaveFileState;

// Whether the file's frames can be copied as they are stored.
bool CanTrim(const WaveFileState& state);
// Copies the request's frame range of its source file into its destination,
// with progress reports and cancellation; a cancelled copy is kept.
ModuleResult TrimFile(const WaveFileState& state, const TrimRequest& trim);

}  // namespace wave_module
