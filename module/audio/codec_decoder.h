// Block-wise decoding of compressed WAVE data through the codec manager.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace wave_module {

struct WaveFileState;
class AsyncFileReader;

// Opens the file's decoding stream; the codec manager's result. Does nothing
// when the stream is already open.
uint32_t OpenCodecStream(WaveFileState& state);
void CloseCodecStream(WaveFileState& state);

// Finds the block that holds decodedOffset (a byte offset into the decoded
// 16-bit PCM). Offsets are 64-bit so that files past 4 GiB of decoded or
// compressed data are located exactly. Returns the table index, or -1 when
// the table is missing or cannot grow.
int32_t LookupCodecBlock(WaveFileState& state, uint64_t decodedOffset, uint64_t* sourceOffset,
                         uint32_t* readBytes, uint32_t* decodeCapacity, uint64_t* offsetInBlock);
// Reads readBytes compressed bytes at sourceOffset within the data chunk and
// converts them. With continuesStream the codec keeps the state the previous
// conversion left (that block must be the one just before); otherwise it
// starts afresh. The compressed data ends with the data chunk or at
// fileSize, the file's size when it was opened, whichever comes first:
// resEndOfStream when nothing is left before that end, resIoFailed when the
// file delivers fewer bytes than lie before it.
int32_t ReadAndConvertCodecBlock(WaveFileState& state, HANDLE file, int64_t fileSize, uint64_t sourceOffset,
                                 uint32_t readBytes, uint8_t* sourceBuffer, void* stream,
                                 uint8_t* decodeBuffer, uint32_t decodeCapacity,
                                 bool continuesStream, uint32_t* sourceUsed,
                                 uint32_t* decodedUsed);
// The import loop's block step for compressed files: makes the block at pos
// current, ends the stream (remaining 0, atEnd), or returns a result code.
int32_t DecodeCodecBlock(WaveFileState& state, AsyncFileReader* reader, int64_t pos,
                         uint32_t& remaining, bool& atEnd);

}  // namespace wave_module
