// A file's description for the host and its per-file state, built from the
// analysis of its format.
#pragma once

#include <cstdint>

#include "wave_import/records.h"
#include "win32/kernel.h"

namespace wave_module {

// Stored bytes the handler reads per block; a frame wider than this makes
// a block of that one frame.
inline constexpr uint32_t kHandlerBlockBytes = 32768;

// Describes the file behind `file` into `info` and, on success (results 0,
// 18, 19, or 4 for a missing codec block table), hands over a new
// WaveFileState as info.privateData. Throws std::bad_alloc when a container
// cannot grow; whatever the call created is released then.
int32_t DescribeWaveFile(HANDLE file, wave_import::FileInfoRecord& info);

}  // namespace wave_module
