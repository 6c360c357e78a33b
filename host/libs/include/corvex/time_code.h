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

// Fills the five strings (buffers of 20, 20, 40, 40 and 256 bytes) and four
// numbers; a file without time code gives five empty strings.
int32_t vfwGetTimeCode(HANDLE file, char* string1, int32_t* number1, int32_t* number2,
                       char* string2, int32_t* number3, int32_t* number4, char* string3,
                       char* string4, char* string5);
int32_t vfwAddTimeData(HANDLE file, const TimeCodeBlock* block);

// type is a four-character code read little-endian from its characters.
int32_t vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size);
// type has its bytes reversed: the first character in the most significant byte.
int32_t vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size);

}  // extern "C"
