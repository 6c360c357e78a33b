// Block-wise decoding of compressed WAVE data through the codec manager.
#pragma once

#include <cstdint>
#include <optional>

#include "acm/acm.h"
#include "audio/import_cursor.h"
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
struct EndOfCodecData {
    friend constexpr bool operator==(EndOfCodecData, EndOfCodecData) = default;
};
inline constexpr EndOfCodecData resEndOfStream{};

// Compressed bytes read, the end of the compressed data, or a failure.
using CodecReadOutcome = Outcome<EndOfCodecData>;
// A decoding step: a module result, or the codec manager's own result when
// the decoding stream cannot be opened, which the host is given as it came.
using DecodeOutcome = Outcome<CodecResult>;

// Opens the file's decoding stream; the codec manager's result. Does nothing
// when the stream is already open.
CodecResult OpenCodecStream(WaveFileState& state);
void CloseCodecStream(WaveFileState& state);

// Where a decoding step works. Offsets are 64-bit so that files past 4 GiB
// of decoded or compressed data are located exactly.
struct CodecStep {
    int32_t index;            // of the block's entry in the table
    uint64_t sourceOffset;    // of the block within the data chunk
    uint32_t readBytes;       // recorded for a block decoded before, else the format's conversion block
    uint32_t decodeCapacity;  // the format's decoded block
    uint64_t offsetInBlock;   // of the decoded offset, from the block's first decoded byte
};

// The step at the block of the table that holds decodedOffset (a byte offset
// into the decoded 16-bit PCM); none when the table is missing or cannot
// grow.
std::optional<CodecStep> LookupCodecBlock(CodecBlockTable& table, const StoredFormat& format,
                                          uint64_t decodedOffset);

// One read of compressed data: readBytes bytes at sourceOffset within the
// data chunk, from file into sourceBuffer.
struct CodecBlockRead {
    HANDLE file;
    int64_t fileSize;  // the file's size when it was opened
    uint64_t sourceOffset;
    uint32_t readBytes;
    uint8_t* sourceBuffer;
};

// What a read left in the source buffer: the bytes that arrived, and the
// bytes the block is converted as (the read's length, or the whole codec
// blocks that arrived of a step of many).
struct CodecSource {
    uint32_t bytes = 0;
    uint32_t blockBytes = 0;
};

// Reads the block. The compressed data ends with the data chunk or at
// fileSize, whichever comes first: resEndOfStream when nothing is left before
// that end, resIoFailed when the file delivers fewer bytes than lie before
// it.
CodecReadOutcome ReadCodecBlock(const WaveFileState& state, const CodecBlockRead& block, CodecSource* source);

// One conversion of a block read, through the file's open codec stream,
// into decodeBuffer (decodeCapacity bytes). With continuesStream the codec
// keeps the state the previous conversion left (that block must be the one
// just before); otherwise it starts afresh.
struct CodecConversion {
    uint8_t* sourceBuffer;
    CodecSource source;
    ACMSTREAMHEADER* header;  // the codec manager's header, in global memory
    uint8_t* decodeBuffer;
    uint32_t decodeCapacity;
    bool continuesStream;
};

// The bytes one conversion took and gave.
struct CodecBlockUse {
    uint32_t sourceUsed = 0;
    uint32_t decodedUsed = 0;
};

ModuleResult ConvertCodecBlock(WaveFileState& state, const CodecConversion& conversion, CodecBlockUse* use);
// The import loop's block step for compressed files: makes the block at the
// cursor's position current, ends the audio there, or fails. reader is the
// request's, null for a closed file.
DecodeOutcome DecodeCodecBlock(WaveFileState& state, AsyncFileReader* reader, ImportCursor& cursor);

}  // namespace wave_module
