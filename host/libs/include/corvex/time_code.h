// Time code and metadata of a WAVE file, kept in RIFF chunks of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/kernel.h"

extern "C" {

// The five time code strings as the module hands them to vfwAddTimeData.
struct TimeCodeBlock {
    char string1[28];
    char string2[28];
    char string3[40];
    char string4[40];
    char string5[256];
};
static_assert(offsetof(TimeCodeBlock, string2) == 28);
static_assert(offsetof(TimeCodeBlock, string3) == 56);
static_assert(offsetof(TimeCodeBlock, string4) == 96);
static_assert(offsetof(TimeCodeBlock, string5) == 136);
static_assert(sizeof(TimeCodeBlock) == 392);

// Result codes of the time code and metadata calls.
inline constexpr int32_t kVfwOk = 0;
inline constexpr int32_t kVfwBadArgument = -1;
inline constexpr int32_t kVfwIoError = -2;
inline constexpr int32_t kVfwNotFound = -3;
inline constexpr int32_t kVfwBufferTooSmall = -4;
inline constexpr int32_t kVfwReadOnly = -5;
inline constexpr int32_t kVfwProtectedChunk = -6;
inline constexpr int32_t kVfwNotAtEnd = -7;
inline constexpr int32_t kVfwNotWave = -8;
inline constexpr int32_t kVfwOutOfMemory = -9;

// Fills the five strings (buffers of 20, 20, 40, 40 and 256 bytes, each
// string cut to fit with its NUL) and four numbers (always 0). Every place is
// set whatever the result: a file without time code gives five empty strings
// and kVfwNotFound. Null places are skipped.
int32_t vfwGetTimeCode(HANDLE file, char* string1, int32_t* number1, int32_t* number2,
                       char* string2, int32_t* number3, int32_t* number4, char* string3,
                       char* string4, char* string5);
// Stores the block, each string ended within its field; the same rules as
// vfwSetMetaData.
int32_t vfwAddTimeData(HANDLE file, const TimeCodeBlock* block);

// Items are chunks directly inside the file's first RIFF WAVE chunk, named by
// their identifier; the time code's chunk is not one of them.

// type is a four-character code read little-endian from its characters.
// *size brings the room behind buffer and takes back the item's size; a
// buffer too small (or null, for an item of any bytes) gets
// kVfwBufferTooSmall and is left untouched.
int32_t vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size);
// type has its bytes reversed: the first character in the most significant
// byte. Needs a handle open for writing; identifiers that shape how the audio
// is read are refused (kVfwProtectedChunk), and so is any file whose first
// RIFF chunk does not end it (kVfwNotAtEnd).
int32_t vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size);

}  // extern "C"
