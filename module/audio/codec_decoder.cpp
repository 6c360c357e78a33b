#include "audio/codec_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "io/async_file_reader.h"
#include "io/reader_value.h"
#include "wave_import/results.h"

namespace wave_module {

using wave_import::resBadRequest;
using wave_import::resDecodeFailed;
using wave_import::resIoFailed;
using wave_import::resNotOpen;
using wave_import::resOk;
using wave_import::resOutOfMemory;

namespace {

// Moveable and shareable, as the codec manager expects of its buffers.
constexpr UINT kCodecMemoryFlags = GMEM_MOVEABLE | GMEM_SHARE;
// Whole codec blocks only. Codecs whose frames depend on earlier frames
// (GSM's filters, MPEG's bit reservoir and overlap) decode a block exactly
// only after the block before it, so the state is reset only where a block
// does not follow the last one converted: at a restart and after a failure.
// Resetting at every block would corrupt the audio after every boundary
// (for GSM for a second or more). END is never needed: the drivers hold no
// output back.
constexpr uint32_t kContinueFlags = ACM_STREAMCONVERTF_BLOCKALIGN;
constexpr uint32_t kFreshStartFlags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START;
constexpr uint32_t kFormatHeaderBytes = 18;  // WAVEFORMATEX up to its extension
constexpr uint32_t kDecodedSampleBytes = 2;  // the decode format is 16-bit PCM
// Codec blocks read and converted in one step, for the codecs whose blocks
// each decode on their own from their header (the ADPCM ones). A step costs
// three allocations, a seek, a read and a prepare/convert/unprepare cycle:
// over one 512-byte block that overhead outweighs the decode. At 64 the
// overhead is a few per cent, and the decoded step (about 128 KiB for
// 512-byte stereo blocks) still fits the second-level cache. The decoded
// bytes of a step are bounded as well, for codecs of very large blocks.
constexpr uint32_t kCodecBlocksPerStep = 64;
constexpr uint32_t kMaxStepDecodedBytes = 1u << 20;

// How many codec blocks of this file one step converts. These drivers
// decode any run of whole blocks, every block alike, and fail only on what
// the first block would fail on too, so a step of many blocks yields the
// samples, lengths and results of as many one-block steps. The codecs whose
// state runs from block to block (GSM, MPEG) keep one block a step.
uint32_t CodecBlocksPerStep(const WaveFileState& state) {
    const uint16_t tag = FormatU16(state, 0);
    if (tag != WAVE_FORMAT_ADPCM && tag != WAVE_FORMAT_IMA_ADPCM) return 1;
    if (state.decodedBlockBytes == 0 || state.sourceBlockBytes == 0) return 1;
    const uint32_t byDecoded = std::max(1u, kMaxStepDecodedBytes / state.decodedBlockBytes);
    const uint32_t bySource = std::max(1u, kMaxStepDecodedBytes / state.sourceBlockBytes);
    return std::min({kCodecBlocksPerStep, byDecoded, bySource});
}

// A locked global memory block, unlocked and freed on every path out.
class GlobalBlock {
public:
    explicit GlobalBlock(SIZE_T bytes) : handle_(GlobalAlloc(kCodecMemoryFlags, bytes)) {
        if (handle_ != nullptr) data_ = static_cast<uint8_t*>(GlobalLock(handle_));
    }
    ~GlobalBlock() {
        if (handle_ == nullptr) return;
        if (data_ != nullptr) GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    uint8_t* data() const { return data_; }

private:
    HGLOBAL handle_;
    uint8_t* data_ = nullptr;
};

}  // namespace

CodecResult OpenCodecStream(WaveFileState& state) {
    if (state.acmStreamOpen) return CodecResult{MMSYSERR_NOERROR};
    // The codec manager reads 18 + cbSize bytes of the format; they must lie
    // inside the stored body.
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(state.codecFormat);
    if (kFormatHeaderBytes + uint32_t(state.codecFormat[16] | (state.codecFormat[17] << 8)) >
        kSourceFormatCapacity) {
        return CodecResult{MMSYSERR_INVALPARAM};
    }
    HACMSTREAM stream = nullptr;
    MMRESULT result = acmStreamOpen(&stream, nullptr, format,
                                    &state.decodeFormat, nullptr, 0, 0,
                                    ACM_STREAMOPENF_NONREALTIME);
    if (result != MMSYSERR_NOERROR) return CodecResult{result};
    state.acmStream = stream;
    state.acmStreamOpen = 1;
    state.codecStreamNextBlock = -1;
    return CodecResult{MMSYSERR_NOERROR};
}

void CloseCodecStream(WaveFileState& state) {
    if (!state.acmStreamOpen) return;
    acmStreamClose(state.acmStream, 0);
    state.acmStream = nullptr;
    state.acmStreamOpen = 0;
    state.codecStreamNextBlock = -1;
}

int32_t LookupCodecBlock(WaveFileState& state, uint64_t decodedOffset, uint64_t* sourceOffset,
                         uint32_t* readBytes, uint32_t* decodeCapacity, uint64_t* offsetInBlock) {
    if (state.blockTable == nullptr || state.blockTableCount < 0) return -1;
    const int32_t count = state.blockTableCount;
    // Entries before the cursor are filled and never change, so the walk may
    // start there when the offset lies at or after it.
    BlockTableCursor at = state.blockCursor;
    if (at.index < 0 || at.index > count || decodedOffset < at.decodedStart) at = BlockTableCursor{};
    uint64_t src = at.sourceStart;
    uint64_t dec = at.decodedStart;
    int32_t k = at.index;
    // Filled entries form a prefix; the first entry with sourceBytes 0 ends it.
    for (; k < count; ++k) {
        const BlockTableEntry& entry = state.blockTable[k];
        if (entry.sourceBytes == 0) break;
        if (decodedOffset < dec + entry.decodedBytes) {
            state.blockCursor = BlockTableCursor{k, src, dec};
            *sourceOffset = src;
            *readBytes = entry.sourceBytes;
            *decodeCapacity = state.decodedBlockBytes;
            *offsetInBlock = decodedOffset - dec;
            return k;
        }
        src += entry.sourceBytes;
        dec += entry.decodedBytes;
    }
    if (k == count) {
        // By 60 entries, or by half the table once that is more: growing by
        // a fixed step copies the table once per 60 blocks, which for a long
        // file of small blocks costs more than decoding it.
        const int32_t growth = std::max(kBlockTableGrowth, count / 2);
        if (count > std::numeric_limits<int32_t>::max() - growth) return -1;
        auto* grown = static_cast<BlockTableEntry*>(
            std::calloc(static_cast<size_t>(count) + growth, sizeof(BlockTableEntry)));
        if (grown == nullptr) return -1;
        if (count > 0) std::memcpy(grown, state.blockTable, count * sizeof(BlockTableEntry));
        std::free(state.blockTable);
        state.blockTable = grown;
        state.blockTableCount = count + growth;
    }
    // Block k has not been decoded yet: it starts after every filled block.
    // An offset beyond dec lies past it; the caller decodes forward to it.
    state.blockCursor = BlockTableCursor{k, src, dec};
    *sourceOffset = src;
    *readBytes = state.sourceBlockBytes;
    *decodeCapacity = state.decodedBlockBytes;
    *offsetInBlock = decodedOffset - dec;
    return k;
}

CodecBlockOutcome ReadAndConvertCodecBlock(WaveFileState& state, const CodecBlockRead& block,
                                           CodecBlockUse* use) {
    *use = CodecBlockUse{};
    const uint64_t sourceOffset = block.sourceOffset;
    uint32_t readBytes = block.readBytes;
    uint8_t* const sourceBuffer = block.sourceBuffer;
    GlobalBlock headerBlock(sizeof(ACMSTREAMHEADER));
    if (headerBlock.data() == nullptr) return resOutOfMemory;

    // The block's place in the file in 64 bits, so data past 2 GiB is read
    // where it stands rather than at a wrapped position.
    const int64_t dataOffset = state.handler ? state.handler->DataOffset() : -1;
    if (dataOffset < 0 ||
        sourceOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - dataOffset)) {
        return resIoFailed;
    }
    LARGE_INTEGER position;
    position.QuadPart = dataOffset + static_cast<int64_t>(sourceOffset);
    // A failed seek or read is an I/O failure, not the end of the data:
    // reporting it as the end would silently shorten the audio.
    // The data chunk ends the compressed data: bytes after it belong to other
    // chunks and must not be decoded as audio.
    if (sourceOffset >= state.dataBytes) return resEndOfStream;
    const uint32_t toRead =
        static_cast<uint32_t>(std::min<uint64_t>(readBytes, state.dataBytes - sourceOffset));
    // So does the end of the file as it was opened, where a truncated file's
    // data ends. Short of that end, a read that comes back short is a
    // failure: the file changed, or the transfer stopped part way.
    const uint32_t inFile =
        static_cast<uint32_t>(std::clamp<int64_t>(block.fileSize - position.QuadPart, 0, toRead));
    if (inFile == 0) return resEndOfStream;
    if (!SetFilePointerEx(block.file, position, nullptr, FILE_BEGIN)) return resIoFailed;
    DWORD bytesRead = 0;
    if (!ReadFile(block.file, sourceBuffer, inFile, &bytesRead, nullptr)) return resIoFailed;
    if (bytesRead < inFile) {
        // A step of many codec blocks keeps the whole blocks that did arrive,
        // so it yields what as many one-block steps would; the block cut
        // short fails as the first block of the next step.
        const uint32_t blockAlign = FormatU16(state, 12);
        if (CodecBlocksPerStep(state) == 1 || blockAlign == 0 || bytesRead < blockAlign) return resIoFailed;
        bytesRead -= bytesRead % blockAlign;
        readBytes = bytesRead;
    }

    auto* header = reinterpret_cast<ACMSTREAMHEADER*>(headerBlock.data());
    std::memset(header, 0, sizeof *header);
    header->cbStruct = sizeof(ACMSTREAMHEADER);
    header->pbSrc = sourceBuffer;
    header->cbSrcLength = bytesRead;
    header->pbDst = block.decodeBuffer;
    header->cbDstLength = block.decodeCapacity;

    const HACMSTREAM acm = state.acmStream;
    const bool prepared = acmStreamPrepareHeader(acm, header, 0) == MMSYSERR_NOERROR;
    if (!prepared && bytesRead < readBytes) {
        // A short final block the codec refuses is padded with zeros to its
        // full length: to the end of the codec block (nBlockAlign) the data
        // ends in, as a read may span many codec blocks and zeros padded
        // beyond that one would decode to blocks of invented audio.
        const uint32_t blockAlign = FormatU16(state, 12);
        uint32_t padTo = readBytes;
        if (blockAlign != 0) {
            const uint64_t blockEnd = (uint64_t{bytesRead} + blockAlign - 1) / blockAlign * blockAlign;
            if (blockEnd < padTo) padTo = static_cast<uint32_t>(blockEnd);
        }
        std::memset(sourceBuffer + bytesRead, 0, padTo - bytesRead);
        header->cbSrcLength = padTo;
    }
    const bool preparedAgain = acmStreamPrepareHeader(acm, header, 0) == MMSYSERR_NOERROR;
    ModuleResult result = resOk;
    if (!preparedAgain) {
        result = resDecodeFailed;
    } else if (acmStreamConvert(acm, header, block.continuesStream ? kContinueFlags : kFreshStartFlags) !=
               MMSYSERR_NOERROR) {
        result = resDecodeFailed;
    } else if (header->cbSrcLengthUsed > header->cbSrcLength ||
               header->cbDstLengthUsed > block.decodeCapacity) {
        // Counts beyond the buffers would make later reads run past them.
        result = resDecodeFailed;
    } else {
        use->sourceUsed = header->cbSrcLengthUsed;
        use->decodedUsed = header->cbDstLengthUsed;
    }
    // The first preparation may have succeeded even when the second failed.
    if (prepared || preparedAgain) {
        acmStreamUnprepareHeader(acm, header, 0);
    }
    return result;
}

namespace {

void EndOfStream(AudioHandler& handler, int64_t pos, uint32_t& remaining, bool& atEnd) {
    handler.EndAudioAt(pos);
    handler.DropBlock();
    remaining = 0;
    atEnd = true;
}

DecodeOutcome DecodeAt(WaveFileState& state, AudioHandler& handler, AsyncFileReader* reader, int64_t pos,
                       uint32_t& remaining, bool& atEnd, uint32_t blocksPerStep) {
    const uint32_t channels = handler.SourceChannels();
    const uint64_t frameBytes = uint64_t{channels} * kDecodedSampleBytes;
    // The decoded samples are read as 16-bit frames of the handler's width.
    if (channels == 0 || state.decodeFormat.nChannels != channels ||
        state.decodeFormat.wBitsPerSample != 16) {
        return resDecodeFailed;
    }
    // Negative when an earlier failure left no resume position; the upper
    // bound keeps the decoded byte offset from wrapping.
    if (pos < 0 || static_cast<uint64_t>(pos) > std::numeric_limits<uint64_t>::max() / frameBytes) {
        return resBadRequest;
    }
    // The host may pass a closed file's slot value on.
    reader = ReaderFromValue(reader);
    if (reader == nullptr) return resNotOpen;
    // The import opens the stream first; any other caller is served too.
    if (!state.acmStreamOpen) {
        if (const CodecResult opened = OpenCodecStream(state); opened.failed()) return opened;
    }

    const uint64_t decodedOffset = static_cast<uint64_t>(pos) * frameBytes;
    uint64_t sourceOffset = 0;
    uint32_t readBytes = 0;
    uint32_t decodeCapacity = 0;
    uint64_t offsetInBlock = 0;
    const int32_t index = LookupCodecBlock(state, decodedOffset, &sourceOffset, &readBytes,
                                           &decodeCapacity, &offsetInBlock);
    if (index < 0) return resOutOfMemory;
    if (readBytes == 0 || decodeCapacity == 0) return resDecodeFailed;
    const bool alreadyDecoded = state.blockTable[index].sourceBytes != 0;
    // A table entry is one step: an entry already filled is read as it was
    // recorded, with room for as many blocks as a step decodes.
    decodeCapacity *= blocksPerStep;
    if (!alreadyDecoded) readBytes *= blocksPerStep;

    GlobalBlock source(readBytes);
    GlobalBlock decoded(decodeCapacity);
    if (source.data() == nullptr || decoded.data() == nullptr) return resOutOfMemory;

    const bool continues = state.codecStreamNextBlock == index;
    // Whatever follows, the codec's state leads into the next block only
    // after a conversion of this one that succeeds and is used.
    state.codecStreamNextBlock = -1;
    CodecBlockUse use;
    const CodecBlockOutcome result = ReadAndConvertCodecBlock(
        state,
        CodecBlockRead{reader->AccessHandle(), reader->FileSize(), sourceOffset, readBytes, source.data(),
                       decoded.data(), decodeCapacity, continues},
        &use);
    const uint32_t sourceUsed = use.sourceUsed;
    const uint32_t decodedUsed = use.decodedUsed;
    if (result == resEndOfStream) {
        EndOfStream(handler, pos, remaining, atEnd);
        return resOk;
    }
    if (!result.ok()) return *result.As<ModuleResult>();
    // The codec took nothing from what is left (a truncated last block): no
    // block can follow, and recording one would break the filled prefix.
    if (sourceUsed == 0) {
        EndOfStream(handler, pos, remaining, atEnd);
        return resOk;
    }
    // Later blocks are located by whole decoded frames.
    if (decodedUsed % frameBytes != 0) return resDecodeFailed;
    if (alreadyDecoded && (state.blockTable[index].sourceBytes != sourceUsed ||
                           state.blockTable[index].decodedBytes != decodedUsed)) {
        return resDecodeFailed;  // the file changed under us
    }
    state.blockTable[index] = BlockTableEntry{sourceUsed, decodedUsed};
    state.codecStreamNextBlock = index + 1;

    if (offsetInBlock >= decodedUsed) {
        // pos lies after this block (only a block not decoded before can be
        // short of it): no block is current, and the loop's next step
        // decodes the block after this one.
        return resOk;
    }
    // Whole frames, as every decoded size and offset is; taken as they are
    // rather than decoded a second time into a block of the handler's size.
    const uint32_t available = decodedUsed - static_cast<uint32_t>(offsetInBlock);
    handler.AcceptDecodedFrames(pos, decoded.data() + offsetInBlock, available);
    return resOk;
}

}  // namespace

DecodeOutcome DecodeCodecBlock(WaveFileState& state, AsyncFileReader* reader, int64_t pos,
                               uint32_t& remaining, bool& atEnd) {
    if (!state.handler) return resBadRequest;
    AudioHandler& handler = *state.handler;
    // Until the step succeeds no block is current: a failure must not leave
    // the previous block's frames to be served under the new position.
    handler.DropBlock();
    return DecodeAt(state, handler, reader, pos, remaining, atEnd, CodecBlocksPerStep(state));
}

}  // namespace wave_module
