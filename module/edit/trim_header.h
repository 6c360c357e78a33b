// The header of a trim's output: written first with its size fields 0, and
// patched once the audio bytes are known.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace wave_module {

struct TrimPlan;
class WaveFileState;

inline constexpr uint32_t kChunkHeaderBytes = 8;
// The "ds64" chunk of the 64-bit form: its header, then the RIFF size, the
// data size and the sample count (64-bit each) and an empty table. A plain
// output keeps a "JUNK" of the same size in its place.
inline constexpr uint32_t kDs64ChunkBytes = kChunkHeaderBytes + 28;
// "RIFF", its size, "WAVE", the ds64 room, "fmt " and the fmt size, before
// the fmt body.
inline constexpr uint32_t kFormatBodyOffset = 12 + kDs64ChunkBytes + kChunkHeaderBytes;

// The whole header up to the audio bytes, the fillers zeroed, in one write
// from header (plan.dataStart bytes of the caller's); the form's 32-bit size
// fields hold 0, or in the 64-bit form 0xFFFFFFFF. False when the write
// failed.
bool WriteTrimHeader(HANDLE output, const WaveFileState& state, const TrimPlan& plan, uint8_t* header);

// Pads the audio bytes to an even length and writes the sizes of the
// copiedBytes written. The pad byte counts in the RIFF size only once it is
// in the file. False when a write failed; every write is tried.
bool PatchTrimHeader(HANDLE output, const TrimPlan& plan, uint64_t copiedBytes);

}  // namespace wave_module
