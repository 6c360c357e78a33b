#include "wave/format_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "io/async_file_reader.h"
#include "ketch/feature.h"
#include "wave/chunk_index.h"
#include "wave/wave_file_state.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

using wave_import::FileInfoRecord;

constexpr uint32_t kIdFmt = FourCC("fmt ");
constexpr uint32_t kIdData = FourCC("data");
constexpr uint32_t kIdFrameCount = FourCC("Zvtq");
constexpr uint32_t kIdFact = FourCC("fact");

// Sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE, in file byte order.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kSubtypeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Byte offsets in the format chunk body.
constexpr uint32_t kFmtTag = 0;
constexpr uint32_t kFmtChannels = 2;
constexpr uint32_t kFmtRate = 4;
constexpr uint32_t kFmtAvgBytes = 8;
constexpr uint32_t kFmtBlockAlign = 12;
constexpr uint32_t kFmtBits = 14;
constexpr uint32_t kFmtCbSize = 16;
constexpr uint32_t kFmtExtension = 18;
constexpr uint32_t kFmtChannelMask = 20;
constexpr uint32_t kFmtSubFormat = 24;

// PCM bytes a conversion block is sized for at most.
constexpr uint32_t kMaxDecodeTarget = 0x200000;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using BlockTablePtr = std::unique_ptr<BlockTableEntry[], FreeDeleter>;

struct Format {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t avgBytes;
    uint16_t blockAlign;
    uint16_t bits;
    uint16_t cbSize;
};

Format ReadFormat(const WaveFileState& s) {
    return {FormatU16(s, kFmtTag),      FormatU16(s, kFmtChannels),   FormatU32(s, kFmtRate),
            FormatU32(s, kFmtAvgBytes), FormatU16(s, kFmtBlockAlign), FormatU16(s, kFmtBits),
            FormatU16(s, kFmtCbSize)};
}

// An extension whose stated length runs past the bytes stored would make
// every later reader of the format (the codec manager, trim) read bytes that
// were never in the file.
bool ExtensionFits(const WaveFileState& s, const Format& f) {
    return f.cbSize == 0 || kFmtExtension + uint32_t(f.cbSize) <= s.fmtSize;
}

enum class Stored { kInteger, kFloat };

// Chooses the handler's conversion and the type reported to the host. A width
// the handler cannot convert is refused rather than decoded as another one.
int32_t SelectSampleType(Stored stored, AudioHandler& handler, FileInfoRecord& info) {
    static constexpr SampleType kIntegers[] = {kSampleUInt8, kSampleInt16, kSampleInt24, kSampleInt32};
    const uint32_t bytes = handler.bytesPerSample;
    SampleType type;
    uint32_t reported;
    if (stored == Stored::kInteger && bytes >= 1 && bytes <= 4) {
        type = kIntegers[bytes - 1];
        reported = type;
    } else if (stored == Stored::kFloat && bytes == 4) {
        type = kSampleFloat32;
        reported = type;
    } else if (stored == Stored::kFloat && bytes == 8) {
        type = kSampleFloat64;
        reported = wave_import::kReportedSampleTypeOther;  // the host has no code for doubles
    } else {
        info.sampleType = wave_import::kReportedSampleTypeOther;
        return wave_import::resUnsupportedFormat;
    }
    handler.sampleType = type;
    info.sampleType = reported;
    return wave_import::resOk;
}

// Frames of an uncompressed data chunk: a 32-bit quotient widened to 64 bits.
void SetUncompressedLength(AudioHandler& handler, uint32_t dataSize, FileInfoRecord& info) {
    handler.totalFrames = dataSize / (handler.bytesPerSample * handler.sourceChannels);
    handler.accessFlags = kAccessFlagsUncompressed;
    info.accessFlags = kAccessFlagsUncompressed;
}

int32_t DescribePlain(const Format& f, uint32_t dataSize, AudioHandler& handler, FileInfoRecord& info,
                      Stored stored) {
    handler.SetChannels(f.channels, f.channels);
    SetUncompressedLength(handler, dataSize, info);
    return SelectSampleType(stored, handler, info);
}

int32_t DescribeExtensible(WaveFileState& s, const Format& f, uint32_t dataSize, AudioHandler& handler,
                           FileInfoRecord& info, bool* masked) {
    if (!ExtensionFits(s, f)) return wave_import::resUnsupportedFormat;
    uint32_t mask = FormatU32(s, kFmtChannelMask);
    // A mask that names none of FL FR FC LFE BL BR (a lone pair of side or
    // height speakers, say) would leave the front outputs silent: such
    // channels are taken in their stored order instead.
    if ((mask & 0x3F) == 0) mask = 0;
    uint32_t outputs = f.channels;
    if (f.channels == 1) {
        mask = 0;
        std::memset(s.sourceFormat + kFmtChannelMask, 0, 4);
    } else if (mask > 3) {
        outputs = kMaxOutputChannels;
    }
    handler.SetChannels(f.channels, outputs);
    *masked = mask != 0;
    SetUncompressedLength(handler, dataSize, info);
    handler.SetChannelMask(mask);

    const uint8_t* subFormat = s.sourceFormat + kFmtSubFormat;
    if (std::memcmp(subFormat, kSubtypeFloat, 16) == 0)
        return SelectSampleType(Stored::kFloat, handler, info);
    if (std::memcmp(subFormat, kSubtypePcm, 16) == 0)
        return SelectSampleType(Stored::kInteger, handler, info);
    return wave_import::resUnsupportedFormat;
}

// Frames of a compressed file: the "Zvtq" record after the extension when the
// chunk holds it, else the frame count of the file's "fact" chunk, else an
// estimate from the byte rate. The byte rate is only as good as the encoder
// that wrote it (some write one fixed rate for every ADPCM file), and an
// estimate short of the real length would never deliver the end of the audio,
// so the stored count is preferred. Carried unsigned, so a count of 2^31 or
// more stays positive.
uint64_t CompressedFrameCount(const WaveFileState& s, const Format& f, uint32_t dataSize,
                              const uint32_t* factFrames) {
    const uint32_t record = kFmtExtension + f.cbSize;
    if (s.fmtSize >= record + 8 && FormatU32(s, record) == kIdFrameCount) {
        const uint32_t count = FormatU32(s, record + 4);
        if (count != 0xFFFFFFFFu) return count;
    }
    // An MPEG file's count leaves out the encoder's delay, which decoding
    // keeps, so for MPEG it would cut off the end of the audio.
    const bool mpeg = f.tag == WAVE_FORMAT_MPEG || f.tag == WAVE_FORMAT_MPEGLAYER3;
    if (factFrames != nullptr && *factFrames != 0xFFFFFFFFu && !mpeg) return *factFrames;
    const double ratio = f.avgBytes == 0 ? 0.0 : double(dataSize) / double(f.avgBytes);
    const double estimate = ratio * double(f.rate) + 0.5;
    // The count is a 32-bit value; an absurd byte rate cannot overflow it.
    return estimate >= 4294967295.0 ? 0xFFFFFFFFu : uint64_t(estimate);
}

class TemporaryStream {
public:
    ~TemporaryStream() {
        if (stream_ != nullptr) acmStreamClose(stream_, 0);
    }
    HACMSTREAM* Cell() { return &stream_; }
    HACMSTREAM Get() const { return stream_; }

private:
    HACMSTREAM stream_ = nullptr;
};

// Works out the compressed bytes of one conversion block and the PCM bytes it
// yields, with a stream that lives only for this.
int32_t SizeConversionBlocks(WaveFileState& s, const Format& f, uint64_t frameCount,
                             uint32_t bytesPerSample) {
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(s.sourceFormat);
    const uint32_t target =
        frameCount >= 1 && frameCount <= kMaxDecodeTarget ? uint32_t(frameCount) : kMaxDecodeTarget;
    TemporaryStream stream;
    if (acmStreamOpen(stream.Cell(), nullptr, source, &s.decodeFormat, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
        return wave_import::resDecodeFailed;
    }
    bool sized;
    if (f.tag == WAVE_FORMAT_ADPCM || f.tag == WAVE_FORMAT_IMA_ADPCM) {
        s.sourceBlockBytes = f.blockAlign;
        sized = acmStreamSize(stream.Get(), f.blockAlign, &s.decodedBlockBytes, ACM_STREAMSIZEF_SOURCE) ==
                MMSYSERR_NOERROR;
    } else {
        s.decodedBlockBytes = target;
        sized = acmStreamSize(stream.Get(), target, &s.sourceBlockBytes, ACM_STREAMSIZEF_DESTINATION) ==
                MMSYSERR_NOERROR;
    }
    // A decode buffer of no bytes could hold nothing either.
    if (!sized || int32_t(s.sourceBlockBytes) <= 0 || s.decodedBlockBytes == 0) {
        const uint64_t second =
            uint64_t(s.decodeFormat.nChannels) * bytesPerSample * s.decodeFormat.nSamplesPerSec;
        if (second == 0 || second > 0xFFFFFFFFu) return wave_import::resDecodeFailed;
        s.decodedBlockBytes = uint32_t(second);
        if (acmStreamSize(stream.Get(), s.decodedBlockBytes, &s.sourceBlockBytes,
                          ACM_STREAMSIZEF_DESTINATION) != MMSYSERR_NOERROR ||
            int32_t(s.sourceBlockBytes) <= 0) {
            return wave_import::resDecodeFailed;
        }
    }
    return wave_import::resOk;
}

int32_t DescribeCompressed(WaveFileState& s, const Format& f, uint32_t dataSize,
                           const uint32_t* factFrames, AudioHandler& handler, FileInfoRecord& info,
                           BlockTablePtr* table, int32_t* result) {
    if (f.channels == 0 || !ExtensionFits(s, f)) return wave_import::resUnsupportedFormat;
    handler.SetChannels(f.channels, f.channels);
    handler.sampleType = kSampleCompressed;
    info.sampleType = kSampleCompressed;

    s.decodeFormat = WAVEFORMATEX{};
    s.decodeFormat.wFormatTag = WAVE_FORMAT_PCM;
    s.decodeFormat.wBitsPerSample = 16;
    if (acmFormatSuggest(nullptr, reinterpret_cast<const WAVEFORMATEX*>(s.sourceFormat), &s.decodeFormat, 16,
                         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE) !=
        MMSYSERR_NOERROR) {
        return wave_import::resUnsupportedFormat;
    }
    // Decoded blocks are read as 16-bit frames of the file's channels.
    handler.bytesPerSample = s.decodeFormat.wBitsPerSample / 8u;
    if (handler.bytesPerSample != 2 || s.decodeFormat.nChannels != f.channels) {
        return wave_import::resUnsupportedFormat;
    }
    const uint64_t frames = CompressedFrameCount(s, f, dataSize, factFrames);
    handler.totalFrames = static_cast<int64_t>(frames);
    info.sampleRate = static_cast<float>(s.decodeFormat.nSamplesPerSec);
    handler.accessFlags = kAccessFlagsCompressed;
    info.accessFlags = kAccessFlagsCompressed;

    if (int32_t r = SizeConversionBlocks(s, f, frames, handler.bytesPerSample); r != 0) return r;

    s.blockTableCount = kBlockTableGrowth;
    table->reset(static_cast<BlockTableEntry*>(std::calloc(kBlockTableGrowth, sizeof(BlockTableEntry))));
    // The file is still described; its decoding then fails at import.
    if (!*table) *result = wave_import::resOutOfMemory;
    return wave_import::resOk;
}

}  // namespace

int32_t DescribeWaveFile(HANDLE file, FileInfoRecord& info) {
    ChunkIndex index;
    index.Scan(file);

    WaveFileState s;
    ChunkRecord fmt;
    if (!index.Find(kIdFmt, 0, &fmt)) return wave_import::resChunkMissing;
    // Only the first kSourceFormatCapacity bytes of a longer chunk are kept,
    // and fmtSize says how many are, so that no later read leaves them.
    s.fmtSize = std::min(fmt.size, kSourceFormatCapacity);
    fmt.size = s.fmtSize;
    if (!index.ReadBody(fmt, s.sourceFormat)) return wave_import::resFileUnreadable;

    ChunkRecord data;
    if (!index.Find(kIdData, 0, &data)) return wave_import::resChunkMissing;
    s.dataBytes = data.size;

    ChunkRecord fact;
    uint32_t factFrames = 0;
    const bool hasFact = index.Find(kIdFact, 0, &fact) && fact.size >= 4 &&
                         [&] {
                             ChunkRecord count = fact;
                             count.size = 4;
                             uint8_t bytes[4];
                             if (!index.ReadBody(count, bytes)) return false;
                             factFrames = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                          uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
                             return true;
                         }();

    const Format f = ReadFormat(s);
    if (f.rate == 0) return wave_import::resZeroSampleRate;

    auto handler = std::make_unique<AudioHandler>(kMaxOutputChannels);
    // A sample of 12 or 20 bits is stored left-justified in whole bytes (2 or
    // 3): reading it as the narrower width would misread every frame.
    handler->bytesPerSample = (f.bits + 7u) / 8u;
    info.sampleRate = static_cast<float>(f.rate);
    handler->readCallback = ReadWaveFrames;

    // A frame of no bytes leaves nothing to count frames or size blocks by.
    const bool uncompressed =
        f.tag == WAVE_FORMAT_PCM || f.tag == WAVE_FORMAT_IEEE_FLOAT || f.tag == WAVE_FORMAT_EXTENSIBLE;
    if (uncompressed && (f.channels == 0 || f.bits < 8)) {
        info.sampleType = wave_import::kReportedSampleTypeOther;
        return wave_import::resUnsupportedFormat;
    }

    bool masked = false;
    int32_t result = wave_import::resOk;
    BlockTablePtr table;
    int32_t branch;
    switch (f.tag) {
        case WAVE_FORMAT_PCM:
            branch = DescribePlain(f, data.size, *handler, info, Stored::kInteger);
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            branch = DescribePlain(f, data.size, *handler, info, Stored::kFloat);
            break;
        case WAVE_FORMAT_EXTENSIBLE:
            branch = DescribeExtensible(s, f, data.size, *handler, info, &masked);
            break;
        default:
            branch = DescribeCompressed(s, f, data.size, hasFact ? &factFrames : nullptr, *handler, info,
                                        &table, &result);
            break;
    }
    if (branch != wave_import::resOk) return branch;

    handler->dataOffset = static_cast<int64_t>(data.position);
    // A frame wider than the block (more than 16384 16-bit channels; a
    // format chunk can describe 65535 channels of 8 bytes) gets a block of
    // one frame, so that every file that describes also imports.
    const uint32_t frameBytes = handler->bytesPerSample * handler->sourceChannels;
    handler->SetBlockBytes(std::max(kHandlerBlockBytes, frameBytes));

    if (!masked && handler->sourceChannels > 2 && Ketch::Feature::MultipleSequences()) {
        const int32_t stream = info.streamIndex;
        if (int64_t(stream) < int64_t(handler->sourceChannels) - 1) {
            s.splitToMono = 1;
            s.splitChannelCount = handler->sourceChannels;
            result = wave_import::resMoreChannels;
        } else {
            result = wave_import::resLastChannel;
        }
        handler->SelectSourceChannel(stream);
    }
    info.channelCount = handler->outputChannels;

    s.handler = std::move(handler);
    s.blockTable = table.get();
    auto* state = new (std::nothrow) WaveFileState(std::move(s));
    if (state == nullptr) return wave_import::resOutOfMemory;
    table.release();  // owned by the state from here on; freed by dispose

    info.privateData = state;
    info.flag0 = 0;
    info.flag1 = 1;
    info.frameCount = state->handler->totalFrames;
    return result;
}

}  // namespace wave_module
