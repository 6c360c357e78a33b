// The host media utility library: reads, seeks, time code and metadata on a
// kernel file handle.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

extern "C" {

// Each call returns 0 on success, else the platform error number (as
// GetLastError gives it; ERROR_HANDLE_EOF for a read that ends early).

// 0 when all count bytes were read at the handle's position (which advances).
int32_t MwRead(HANDLE file, void* destination, uint32_t count);
// 0 when all count bytes were read at *position; the handle's position is unchanged.
int32_t MwPRead(HANDLE file, void* destination, uint32_t count, const uint64_t* position);
// method 0: from the start, 1: from the current position. distance null: no move.
int32_t SetFilePointer64(HANDLE file, const int64_t* distance, uint64_t* newPosition, int32_t method);

}  // extern "C"
