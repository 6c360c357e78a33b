// The length of MPEG audio (layers 1 to 3) stored in a data chunk, counted
// from its frame headers, for files that carry neither a frame count nor a
// usable byte rate (variable bit rate streams written to a pipe).
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave/chunk_index.h"

namespace wave_module {

// Sample frames (per channel) of the whole MPEG frames at sampleRate in the
// dataBytes bytes at dataOffset; 0 when none can be read. Only headers are
// looked at: each frame's header gives its length, so the walk reads the
// data once, in large pieces, and decodes nothing. The data is read through
// the file's chunk index; *failure gets the error of a read that failed short
// of the end of the file, and the frames are then not counted.
uint64_t MpegStreamFrames(const ChunkIndex& file, uint64_t dataOffset, uint64_t dataBytes,
                          uint32_t sampleRate, WindowsError* failure);

}  // namespace wave_module
