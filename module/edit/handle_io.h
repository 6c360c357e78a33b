// Whole writes, absolute seeks and little-endian fields on a kernel file
// handle, as the trim writes its copy.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace wave_module {

// True when all count bytes went out; *written, when given, gets the bytes
// the write reported (0 for a report past count).
bool WriteAll(HANDLE file, const void* bytes, uint32_t count, uint32_t* written = nullptr);
bool SeekTo(HANDLE file, int64_t position);
bool WriteU32At(HANDLE file, int64_t position, uint32_t value);

}  // namespace wave_module
