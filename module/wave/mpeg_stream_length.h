// The length of MPEG audio (layers 1 to 3) stored in a data chunk, counted
// from its frame headers, for files that carry neither a frame count nor a
// usable byte rate (variable bit rate streams written to a pipe).
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave/chunk_index.h"

namespace wave_module {

struct MpegHeader {
    uint32_t sampleRate = 0;
    uint32_t bytes = 0;    // the whole frame, header included
    uint32_t samples = 0;  // per channel
};

// Parses the four bytes at p. False for anything that does not start a
// frame of known length: no sync, a reserved version, layer, rate or
// bitrate, or the free format (whose length no header states). The codec
// manager's MPEG driver parses headers by a twin of its own, across the
// boundary between the module and the platform.
bool ParseMpegHeader(const uint8_t* p, MpegHeader* header);

// Sample frames (per channel) of the whole MPEG frames at sampleRate in the
// dataBytes bytes at dataOffset; 0 when none can be read. Only headers are
// looked at: each frame's header gives its length, so the walk reads the
// data once, in large pieces, and decodes nothing. The data is read through
// the file's chunk index; *failure gets the error of a read that failed short
// of the end of the file, and the frames are then not counted.
uint64_t MpegStreamFrames(const ChunkIndex& file, uint64_t dataOffset, uint64_t dataBytes,
                          uint32_t sampleRate, WindowsError* failure);

}  // namespace wave_module
