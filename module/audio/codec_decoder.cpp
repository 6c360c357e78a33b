#include "audio/codec_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "io/async_file_reader.h"
#include "io/reader_value.h"
#include "wave/format_header.h"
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
uint32_t CodecBlocksPerStep(const StoredFormat& format) {
    const uint16_t tag = FormatU16(format, kFmtTag);
    if (tag != WAVE_FORMAT_ADPCM && tag != WAVE_FORMAT_IMA_ADPCM) return 1;
    if (format.decodedBlockBytes == 0 || format.sourceBlockBytes == 0) return 1;
    const uint32_t byDecoded = std::max(1u, kMaxStepDecodedBytes / format.decodedBlockBytes);
    const uint32_t bySource = std::max(1u, kMaxStepDecodedBytes / format.sourceBlockBytes);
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

CodecResult OpenCodecStream(WaveFileState& state) { return state.Codec().Open(state.Format()); }

void CloseCodecStream(WaveFileState& state) { state.Codec().Close(); }

int32_t LookupCodecBlock(CodecBlockTable& table, const StoredFormat& format, uint64_t decodedOffset,
                         uint64_t* sourceOffset, uint32_t* readBytes, uint32_t* decodeCapacity,
                         uint64_t* offsetInBlock) {
    BlockPlace place;
    const int32_t index = table.Locate(decodedOffset, &place);
    if (index < 0) return -1;
    *sourceOffset = place.sourceStart;
    // A block not decoded yet is read as one conversion block.
    *readBytes = place.entry.sourceBytes != 0 ? place.entry.sourceBytes : format.sourceBlockBytes;
    *decodeCapacity = format.decodedBlockBytes;
    *offsetInBlock = decodedOffset - place.decodedStart;
    return index;
}

CodecBlockOutcome ReadAndConvertCodecBlock(WaveFileState& state, const CodecBlockRead& block,
                                           CodecBlockUse* use) {
    *use = CodecBlockUse{};
    const StoredFormat& format = state.Format();
    const uint64_t sourceOffset = block.sourceOffset;
    uint32_t readBytes = block.readBytes;
    uint8_t* const sourceBuffer = block.sourceBuffer;
    GlobalBlock headerBlock(sizeof(ACMSTREAMHEADER));
    if (headerBlock.data() == nullptr) return resOutOfMemory;

    // The block's place in the file in 64 bits, so data past 2 GiB is read
    // where it stands rather than at a wrapped position.
    const int64_t dataOffset = state.Handler().DataOffset();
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
    if (sourceOffset >= format.dataBytes) return resEndOfStream;
    const uint32_t toRead =
        static_cast<uint32_t>(std::min<uint64_t>(readBytes, format.dataBytes - sourceOffset));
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
        const uint32_t blockAlign = FormatU16(format, kFmtBlockAlign);
        if (CodecBlocksPerStep(format) == 1 || blockAlign == 0 || bytesRead < blockAlign) return resIoFailed;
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

    const HACMSTREAM acm = state.Codec().Handle();
    const bool prepared = acmStreamPrepareHeader(acm, header, 0) == MMSYSERR_NOERROR;
    if (!prepared && bytesRead < readBytes) {
        // A short final block the codec refuses is padded with zeros to its
        // full length: to the end of the codec block (nBlockAlign) the data
        // ends in, as a read may span many codec blocks and zeros padded
        // beyond that one would decode to blocks of invented audio.
        const uint32_t blockAlign = FormatU16(format, kFmtBlockAlign);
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
    const WAVEFORMATEX& decodeFormat = state.Format().decodeFormat;
    if (channels == 0 || decodeFormat.nChannels != channels || decodeFormat.wBitsPerSample != 16) {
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
    if (const CodecResult opened = OpenCodecStream(state); opened.failed()) return opened;

    const uint64_t decodedOffset = static_cast<uint64_t>(pos) * frameBytes;
    uint64_t sourceOffset = 0;
    uint32_t readBytes = 0;
    uint32_t decodeCapacity = 0;
    uint64_t offsetInBlock = 0;
    CodecBlockTable& table = state.BlockTable();
    const int32_t index = LookupCodecBlock(table, state.Format(), decodedOffset, &sourceOffset, &readBytes,
                                           &decodeCapacity, &offsetInBlock);
    if (index < 0) return resOutOfMemory;
    if (readBytes == 0 || decodeCapacity == 0) return resDecodeFailed;
    const BlockTableEntry recorded = table.Entry(index);
    const bool alreadyDecoded = recorded.sourceBytes != 0;
    // A table entry is one step: an entry already filled is read as it was
    // recorded, with room for as many blocks as a step decodes.
    decodeCapacity *= blocksPerStep;
    if (!alreadyDecoded) readBytes *= blocksPerStep;

    GlobalBlock source(readBytes);
    GlobalBlock decoded(decodeCapacity);
    if (source.data() == nullptr || decoded.data() == nullptr) return resOutOfMemory;

    // Whatever follows, the codec's state leads into the next block only
    // after a conversion of this one that succeeds and is used.
    const bool continues = state.Codec().TakeContinuation(index);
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
    if (alreadyDecoded && (recorded.sourceBytes != sourceUsed || recorded.decodedBytes != decodedUsed)) {
        return resDecodeFailed;  // the file changed under us
    }
    table.Record(index, BlockTableEntry{sourceUsed, decodedUsed});
    state.Codec().ConvertedBlock(index);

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
    AudioHandler& handler = state.Handler();
    // Until the step succeeds no block is current: a failure must not leave
    // the previous block's frames to be served under the new position.
    handler.DropBlock();
    return DecodeAt(state, handler, reader, pos, remaining, atEnd, CodecBlocksPerStep(state.Format()));
}

}  // namespace wave_module
