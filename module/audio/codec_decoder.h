// Block-wise decoding of compressed WAVE data through the codec manager.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "win32/kernel.h"

namespace wave_module {

class WaveFileState;
class AsyncFileReader;
class CodecBlockTable;
struct StoredFormat;

// The codec path's own outcome for the end of the compressed data, which the
// import turns into the end of the audio. A kind of its own, so that it
// never reaches the host.
struct EndOfStream {
    friend constexpr bool operator==(EndOfStream, EndOfStream) = default;
};
inline constexpr EndOfStream resEndOfStream{};

// A block read and converted, the end of the compressed data, or a failure.
using CodecBlockOutcome = Outcome<EndOfStream>;
// A decoding step: a module result, or the codec manager's own result when
// the decoding stream cannot be opened, which the host is given as it came.
using DecodeOutcome = Outcome<CodecResult>;

// Opens the file's decoding stream; the codec manager's result. Does nothing
// when the stream is already open.
CodecResult OpenCodecStream(WaveFileState& state);
void CloseCodecStream(WaveFileState& state);

// Finds the block that holds decodedOffset (a byte offset into the decoded
// 16-bit PCM) in the table, and what a step there reads: the bytes recorded
// for a block decoded before, else the format's conversion block, into a
// decode buffer of the format's decoded block. Offsets are 64-bit so that
// files past 4 GiB of decoded or compressed data are located exactly.
// Returns the table index, or -1 when the table is missing or cannot grow.
int32_t LookupCodecBlock(CodecBlockTable& table, const StoredFormat& format, uint64_t decodedOffset,
                         uint64_t* sourceOffset, uint32_t* readBytes, uint32_t* decodeCapacity,
                         uint64_t* offsetInBlock);

// One read and conversion of compressed data: readBytes bytes at
// sourceOffset within the data chunk, read from file into sourceBuffer and
// decoded into decodeBuffer (decodeCapacity bytes). With continuesStream the
// codec keeps the state the previous conversion left (that block must be the
// one just before); otherwise it starts afresh.
struct CodecBlockRead {
    HANDLE file;
    int64_t fileSize;  // the file's size when it was opened
    uint64_t sourceOffset;
    uint32_t readBytes;
    uint8_t* sourceBuffer;
    uint8_t* decodeBuffer;
    uint32_t decodeCapacity;
    bool continuesStream;
};

// The bytes one conversion took and gave.
struct CodecBlockUse {
    uint32_t sourceUsed = 0;
    uint32_t decodedUsed = 0;
};

// Reads and converts the block through the file's open codec stream. The
// compressed data ends with the data chunk or at fileSize, whichever comes
// first: resEndOfStream when nothing is left before that end, resIoFailed
// when the file delivers fewer bytes than lie before it.
CodecBlockOutcome ReadAndConvertCodecBlock(WaveFileState& state, const CodecBlockRead& block,
                                           CodecBlockUse* use);
// The import loop's block step for compressed files: makes the block at pos
// current, ends the stream (remaining 0, atEnd), or fails.
DecodeOutcome DecodeCodecBlock(WaveFileState& state, AsyncFileReader* reader, int64_t pos,
                               uint32_t& remaining, bool& atEnd);

}  // namespace wave_module
