#include "audio/codec_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "audio/codec_memory.h"
#include "audio/held_block.h"
#include "audio/wave_file_state.h"
#include "io/async_file_reader.h"
#include "wave_import/results.h"

namespace wave_module {

using wave_import::resBadRequest;
using wave_import::resDecodeFailed;
using wave_import::resIoFailed;
using wave_import::resNotOpen;
using wave_import::resOk;
using wave_import::resOutOfMemory;

namespace {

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
    const uint16_t tag = format.header.tag;
    if (tag != WAVE_FORMAT_ADPCM && tag != WAVE_FORMAT_IMA_ADPCM) return 1;
    if (format.decodedBlockBytes == 0 || format.sourceBlockBytes == 0) return 1;
    const uint32_t byDecoded = std::max(1u, kMaxStepDecodedBytes / format.decodedBlockBytes);
    const uint32_t bySource = std::max(1u, kMaxStepDecodedBytes / format.sourceBlockBytes);
    return std::min({kCodecBlocksPerStep, byDecoded, bySource});
}

// Bytes of compressed data in the file as it was opened: the data chunk,
// whose end keeps the chunks after it from being decoded as audio, or less
// where the file ended inside it, and then only its whole codec blocks (the
// rest of a cut block is not in the file, and zeros in its place would decode
// to audio that never was).
uint64_t DataInOpenedFile(const StoredFormat& format, int64_t fileSize, int64_t dataOffset) {
    const uint64_t inFile = fileSize > dataOffset ? static_cast<uint64_t>(fileSize - dataOffset) : 0;
    if (inFile >= format.statedDataBytes) return format.statedDataBytes;
    if (!format.wholeBlockBytes) return inFile;
    return inFile - inFile % *format.wholeBlockBytes;
}

}  // namespace

CodecResult OpenCodecStream(WaveFileState& state) { return state.Codec().Open(state.Format()); }

void CloseCodecStream(WaveFileState& state) {
    // The current block may read the stream's decoded buffer, which closing
    // frees.
    state.Handler().DropBlock();
    state.Codec().Close();
}

std::optional<CodecStep> LookupCodecBlock(CodecBlockTable& table, const StoredFormat& format,
                                          uint64_t decodedOffset) {
    BlockPlace place;
    const std::optional<int32_t> index = table.Locate(decodedOffset, &place);
    if (!index) return std::nullopt;
    // A block not decoded yet is read as one conversion block.
    const uint32_t readBytes =
        place.entry.sourceBytes != 0 ? place.entry.sourceBytes : format.sourceBlockBytes;
    return CodecStep{*index, place.sourceStart, readBytes, format.decodedBlockBytes,
                     decodedOffset - place.decodedStart};
}

namespace {

// Where a read of readBytes at sourceOffset lies in the file, and how many
// of its bytes lie before the end of the compressed data (0: none).
struct CodecExtent {
    int64_t position;
    uint32_t inFile;
};

// None when the block's place cannot be had in 64 bits.
std::optional<CodecExtent> LocateCodecRead(const WaveFileState& state, int64_t fileSize,
                                           uint64_t sourceOffset, uint32_t readBytes) {
    // The block's place in the file in 64 bits, so data past 2 GiB is read
    // where it stands rather than at a wrapped position.
    const int64_t dataOffset = state.Handler().DataOffset();
    if (dataOffset < 0 ||
        sourceOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - dataOffset)) {
        return std::nullopt;
    }
    // Only the end of the data as the file held it when opened ends the
    // stream, whatever the file held at describe.
    const uint64_t dataEnd = DataInOpenedFile(state.Format(), fileSize, dataOffset);
    const uint32_t inFile =
        sourceOffset >= dataEnd
            ? 0
            : static_cast<uint32_t>(std::min<uint64_t>(readBytes, dataEnd - sourceOffset));
    return CodecExtent{dataOffset + static_cast<int64_t>(sourceOffset), inFile};
}

}  // namespace

CodecReadOutcome ReadCodecBlock(const WaveFileState& state, const CodecBlockRead& block,
                                CodecSource* source) {
    *source = CodecSource{};
    const StoredFormat& format = state.Format();
    const std::optional<CodecExtent> extent =
        LocateCodecRead(state, block.fileSize, block.sourceOffset, block.readBytes);
    if (!extent) return resIoFailed;
    if (extent->inFile == 0) return resEndOfStream;
    LARGE_INTEGER position;
    position.QuadPart = extent->position;
    const uint32_t inFile = extent->inFile;
    // A failed seek or read is an I/O failure, not the end of the data:
    // reporting it as the end would silently shorten the audio.
    if (!SetFilePointerEx(block.file, position, nullptr, FILE_BEGIN)) return resIoFailed;
    DWORD bytesRead = 0;
    if (!ReadFile(block.file, block.sourceBuffer, inFile, &bytesRead, nullptr)) return resIoFailed;
    source->bytes = bytesRead;
    source->blockBytes = block.readBytes;
    // Short of the end, a read that comes back short is a failure too: the
    // file changed, or the transfer stopped part way.
    if (bytesRead < inFile) {
        // A step of many codec blocks keeps the whole blocks that did arrive,
        // so it yields what as many one-block steps would; the block cut
        // short fails as the first block of the next step.
        const uint32_t blockAlign = format.header.blockAlign;
        if (CodecBlocksPerStep(format) == 1 || blockAlign == 0 || bytesRead < blockAlign) return resIoFailed;
        source->bytes = bytesRead - bytesRead % blockAlign;
        source->blockBytes = source->bytes;
    }
    return resOk;
}

ModuleResult ConvertCodecBlock(WaveFileState& state, const CodecConversion& conversion, CodecBlockUse* use) {
    *use = CodecBlockUse{};
    const CodecSource& source = conversion.source;
    ACMSTREAMHEADER* const header = conversion.header;
    std::memset(header, 0, sizeof *header);
    header->cbStruct = sizeof(ACMSTREAMHEADER);
    header->pbSrc = conversion.sourceBuffer;
    header->cbSrcLength = source.bytes;
    header->pbDst = conversion.decodeBuffer;
    header->cbDstLength = conversion.decodeCapacity;

    const HACMSTREAM acm = state.Codec().Handle();
    const bool prepared = acmStreamPrepareHeader(acm, header, 0) == MMSYSERR_NOERROR;
    if (!prepared && source.bytes < source.blockBytes) {
        // A short final block the codec refuses is padded with zeros to its
        // full length: to the end of the codec block (nBlockAlign) the data
        // ends in, as a read may span many codec blocks and zeros padded
        // beyond that one would decode to blocks of invented audio.
        const uint32_t blockAlign = state.Format().header.blockAlign;
        uint32_t padTo = source.blockBytes;
        if (blockAlign != 0) {
            const uint64_t blockEnd = (uint64_t{source.bytes} + blockAlign - 1) / blockAlign * blockAlign;
            if (blockEnd < padTo) padTo = static_cast<uint32_t>(blockEnd);
        }
        std::memset(conversion.sourceBuffer + source.bytes, 0, padTo - source.bytes);
        header->cbSrcLength = padTo;
    }
    // Prepared a second time on every step: after a refusal, the padded
    // block; after a success, the same header again, which the codec manager
    // accepts. Every step thus makes the same calls in the same order,
    // whatever the first answer was.
    const bool preparedAgain = acmStreamPrepareHeader(acm, header, 0) == MMSYSERR_NOERROR;
    ModuleResult result = resOk;
    if (!preparedAgain) {
        result = resDecodeFailed;
    } else if (acmStreamConvert(acm, header,
                                conversion.continuesStream ? kContinueFlags : kFreshStartFlags) !=
               MMSYSERR_NOERROR) {
        result = resDecodeFailed;
    } else if (header->cbSrcLengthUsed > header->cbSrcLength ||
               header->cbDstLengthUsed > conversion.decodeCapacity) {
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

// G.711 codes each decode alone, so a step may end wherever the reader's
// cached block ends, and the codec takes its source from that block where
// it lies: no read into a buffer of ours, and no copy out of the system's
// file cache once the host's cache holds the block.
bool ReadsInPlace(const StoredFormat& format) {
    const uint16_t tag = format.header.tag;
    return (tag == WAVE_FORMAT_ALAW || tag == WAVE_FORMAT_MULAW) && format.header.blockAlign != 0;
}

enum class SourcePlace {
    kInPlace,     // the step's source is the view's bytes
    kStraddles,   // less than one codec block lies in the view: it spans two cached blocks
    kUnavailable  // no view, or none that serves: the step reads as a copy
};

// The whole codec blocks of the step that lie in the cached block holding
// its first byte, at *bytes and in *source, with *held on them.
SourcePlace ViewCodecSource(const WaveFileState& state, AsyncFileReader& reader, const CodecStep& step,
                            bool recorded, HeldBlock* held, const uint8_t** bytes, CodecSource* source) {
    const std::optional<CodecExtent> extent =
        LocateCodecRead(state, reader.FileSize(), step.sourceOffset, step.readBytes);
    // A place out of range and the end of the data are the read's to report.
    if (!extent || extent->inFile == 0) return SourcePlace::kUnavailable;
    uint32_t viewed = 0;
    if (!held->View(reader, extent->position, bytes, &viewed).ok()) return SourcePlace::kUnavailable;
    const uint32_t blockAlign = state.Format().header.blockAlign;
    uint32_t whole = std::min(extent->inFile, viewed);
    whole -= whole % blockAlign;
    // A step decoded before yields the frames it yielded then, or the table
    // would no longer locate the steps after it: read whole as it was.
    if (recorded && whole < step.readBytes) {
        held->Release();
        return SourcePlace::kUnavailable;
    }
    if (whole == 0) {
        held->Release();
        return SourcePlace::kStraddles;
    }
    *source = CodecSource{whole, whole};
    return SourcePlace::kInPlace;
}

// The compressed data has ended at the cursor: that is the audio's length,
// and the import ends the request there.
void EndAudioAt(AudioHandler& handler, ImportCursor& cursor) {
    handler.EndAudioAt(cursor.position);
    handler.DropBlock();
    cursor.EndAudio();
}

DecodeOutcome DecodeAt(WaveFileState& state, AudioHandler& handler, AsyncFileReader* reader,
                       ImportCursor& cursor, uint32_t blocksPerStep) {
    const int64_t pos = cursor.position;
    const uint32_t channels = handler.SourceChannels();
    const uint64_t frameBytes = uint64_t{channels} * kDecodedSampleBytes;
    // The decoded samples are read as 16-bit frames of the handler's width.
    const WAVEFORMATEX& decodeFormat = state.Format().decodeFormat;
    if (channels == 0 || decodeFormat.nChannels != channels || decodeFormat.wBitsPerSample != 16) {
        return resDecodeFailed;
    }
    // The import resolves no position before the first frame; the upper
    // bound keeps the decoded byte offset from wrapping.
    if (pos < 0 || static_cast<uint64_t>(pos) > std::numeric_limits<uint64_t>::max() / frameBytes) {
        return resBadRequest;
    }
    if (reader == nullptr) return resNotOpen;  // the file is closed
    // The import opens the stream first; any other caller is served too.
    if (const CodecResult opened = OpenCodecStream(state); opened.failed()) return opened;

    CodecBlockTable& table = state.BlockTable();
    std::optional<CodecStep> step =
        LookupCodecBlock(table, state.Format(), static_cast<uint64_t>(pos) * frameBytes);
    if (!step) return resOutOfMemory;
    if (step->readBytes == 0 || step->decodeCapacity == 0) return resDecodeFailed;
    const BlockTableEntry recorded = table.Entry(step->index);
    const bool alreadyDecoded = recorded.sourceBytes != 0;
    // A table entry is one step: an entry already filled is read as it was
    // recorded, with room for as many blocks as a step decodes.
    step->decodeCapacity *= blocksPerStep;
    if (!alreadyDecoded) step->readBytes *= blocksPerStep;

    const bool viewable = ReadsInPlace(state.Format());
    GlobalBlock source = viewable ? GlobalBlock{} : GlobalBlock(step->readBytes);
    GlobalBlock decoded(step->decodeCapacity);
    if ((!viewable && source.data() == nullptr) || decoded.data() == nullptr) return resOutOfMemory;
    GlobalBlock header(sizeof(ACMSTREAMHEADER));
    if (header.data() == nullptr) return resOutOfMemory;

    // Whatever follows, the codec's state leads into the next block only
    // after a conversion of this one that succeeds and is used.
    const bool continues = state.Codec().TakeContinuation(step->index);
    CodecSource read;
    HeldBlock view;
    const uint8_t* viewed = nullptr;
    const SourcePlace place =
        viewable ? ViewCodecSource(state, *reader, *step, alreadyDecoded, &view, &viewed, &read)
                 : SourcePlace::kUnavailable;
    uint8_t* sourceBytes = nullptr;
    if (place == SourcePlace::kInPlace) {
        // The header's source is writable only for the padding of a short
        // last block, which a step in place never has (its bytes are whole
        // codec blocks): the codec reads the cached block and nothing
        // writes to it.
        sourceBytes = const_cast<uint8_t*>(viewed);
    } else {
        if (viewable) {
            // The one codec block across the edge of two cached blocks is
            // read alone, so that the next step starts in place again.
            if (place == SourcePlace::kStraddles && !alreadyDecoded) {
                step->readBytes = std::min<uint32_t>(step->readBytes, state.Format().header.blockAlign);
            }
            source = GlobalBlock(step->readBytes);
            if (source.data() == nullptr) return resOutOfMemory;
        }
        const CodecReadOutcome readResult =
            ReadCodecBlock(state,
                           CodecBlockRead{reader->AccessHandle(), reader->FileSize(), step->sourceOffset,
                                          step->readBytes, source.data()},
                           &read);
        if (readResult == resEndOfStream) {
            EndAudioAt(handler, cursor);
            return resOk;
        }
        if (!readResult.ok()) return *readResult.As<ModuleResult>();
        sourceBytes = source.data();
    }
    CodecBlockUse use;
    const ModuleResult converted = ConvertCodecBlock(
        state,
        CodecConversion{sourceBytes, read, reinterpret_cast<ACMSTREAMHEADER*>(header.data()), decoded.data(),
                        step->decodeCapacity, continues},
        &use);
    if (!converted.ok()) return converted;
    // The codec took nothing from what is left (a truncated last block): no
    // block can follow, and recording one would break the filled prefix.
    if (use.sourceUsed == 0) {
        EndAudioAt(handler, cursor);
        return resOk;
    }
    // Later blocks are located by whole decoded frames.
    if (use.decodedUsed % frameBytes != 0) return resDecodeFailed;
    if (alreadyDecoded &&
        (recorded.sourceBytes != use.sourceUsed || recorded.decodedBytes != use.decodedUsed)) {
        return resDecodeFailed;  // the file changed under us
    }
    table.Record(step->index, BlockTableEntry{use.sourceUsed, use.decodedUsed});
    state.Codec().ConvertedBlock(step->index);

    if (step->offsetInBlock >= use.decodedUsed) {
        // pos lies after this block (only a block not decoded before can be
        // short of it): no block is current, and the loop's next step
        // decodes the block after this one.
        return resOk;
    }
    // Whole frames, as every decoded size and offset is; read where the
    // codec put them, which the stream holds while the block is current,
    // rather than decoded a second time into a block of the handler's size
    // or copied into it.
    const uint32_t available = use.decodedUsed - static_cast<uint32_t>(step->offsetInBlock);
    handler.AcceptDecodedFrames(pos, decoded.data() + step->offsetInBlock, available);
    state.Codec().KeepDecoded(std::move(decoded));
    return resOk;
}

}  // namespace

DecodeOutcome DecodeCodecBlock(WaveFileState& state, AsyncFileReader* reader, ImportCursor& cursor) {
    AudioHandler& handler = state.Handler();
    // Until the step succeeds no block is current: a failure must not leave
    // the previous block's frames to be served under the new position.
    handler.DropBlock();
    return DecodeAt(state, handler, reader, cursor, CodecBlocksPerStep(state.Format()));
}

}  // namespace wave_module
