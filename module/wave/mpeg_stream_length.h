// The length of MPEG audio (layers 1 to 3) stored in a data chunk, counted
// from its frame headers, for files that carry neither a frame count nor a
// usable byte rate (variable bit rate streams written to a pipe).
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace wave_module {

// Sample frames (per channel) of the whole MPEG frames at sampleRate in the
// dataBytes bytes at dataOffset; 0 when none can be read. Only headers are
// looked at: each frame's header gives its length, so the walk reads the
// data once, in large pieces, and decodes nothing.
uint64_t MpegStreamFrames(HANDLE file, uint64_t dataOffset, uint64_t dataBytes, uint32_t sampleRate);

}  // namespace wave_module
