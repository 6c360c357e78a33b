// Block-wise decoding of compressed WAVE data through the codec manager.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace wave_module {

struct WaveFileState;
class AsyncFileReader;

// Opens the file's decoding stream; the codec manager's result.
uint32_t OpenCodecStream(WaveFileState& state);
void CloseCodecStream(WaveFileState& state);

int32_t LookupCodecBlock(WaveFileState& state, uint32_t decodedOffset, uint32_t* sourceOffset,
                         uint32_t* readBytes, uint32_t* decodeCapacity, uint32_t* offsetInBlock);
int32_t ReadAndConvertCodecBlock(WaveFileState& state, HANDLE file, uint32_t sourceOffset,
                                 uint32_t readBytes, uint8_t* sourceBuffer, void* stream,
                                 uint8_t* decodeBuffer, uint32_t decodeCapacity,
                                 uint32_t* sourceUsed, uint32_t* decodedUsed);
int32_t DecodeCodecBlock(WaveFileState& state, AsyncFileReader* reader, int64_t pos,
                         uint32_t& remaining, bool& atEnd);

}  // namespace wave_module
