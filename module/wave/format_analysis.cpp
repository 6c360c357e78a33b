#include "wave/format_analysis.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "acm/acm.h"
#include "wave/chunk_index.h"
#include "wave/mpeg_stream_length.h"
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

// The speaker positions a channel mask can name (bits 0 to 17).
constexpr uint32_t kSpeakerBits = 0x3FFFF;
// Bytes of the WAVE_FORMAT_EXTENSIBLE part of the extension: valid bits,
// channel mask and sub-format. A codec's own extension follows them.
constexpr uint32_t kExtensibleBytes = 22;

// PCM bytes a conversion block is sized for at most.
constexpr uint32_t kMaxDecodeTarget = 0x200000;

struct Format {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t avgBytes;
    uint16_t blockAlign;
    uint16_t bits;
    uint16_t cbSize;
};

Format ReadFormat(const StoredFormat& s) {
    return {FormatU16(s, kFmtTag),      FormatU16(s, kFmtChannels),   FormatU32(s, kFmtRate),
            FormatU32(s, kFmtAvgBytes), FormatU16(s, kFmtBlockAlign), FormatU16(s, kFmtBits),
            FormatU16(s, kFmtCbSize)};
}

// An extension whose stated length runs past the bytes stored would make
// every later reader of the format (the codec manager, trim) read bytes that
// were never in the file.
bool ExtensionFits(const StoredFormat& s, const Format& f) {
    return f.cbSize == 0 || kFmtExtension + uint32_t(f.cbSize) <= s.fmtSize;
}

void SetChannels(StreamDescription& audio, uint32_t sources, uint32_t outputs) {
    audio.sourceChannels = sources;
    audio.outputChannels = outputs;
}

enum class Stored { kInteger, kFloat };

// Chooses the handler's conversion and the type reported to the host. A width
// the handler cannot convert is refused rather than decoded as another one.
ModuleResult SelectSampleType(Stored stored, StreamDescription& audio, FileInfoRecord& info) {
    static constexpr SampleType kIntegers[] = {kSampleUInt8, kSampleInt16, kSampleInt24, kSampleInt32};
    const uint32_t bytes = audio.bytesPerSample;
    SampleType type;
    if (stored == Stored::kInteger && bytes >= 1 && bytes <= 4) {
        type = kIntegers[bytes - 1];
    } else if (stored == Stored::kInteger && bytes == 8) {
        type = kSampleInt64;
    } else if (stored == Stored::kFloat && bytes == 4) {
        type = kSampleFloat32;
    } else if (stored == Stored::kFloat && bytes == 8) {
        type = kSampleFloat64;
    } else {
        info.sampleType = wave_import::kReportedSampleTypeOther;
        return wave_import::resUnsupportedFormat;
    }
    audio.sampleType = type;
    info.sampleType = ReportedSampleType(type);
    return wave_import::resOk;
}

// Frames of an uncompressed data chunk: whole frames of the bytes present.
void SetUncompressedLength(StreamDescription& audio, uint64_t dataSize, FileInfoRecord& info) {
    audio.totalFrames = dataSize / (audio.bytesPerSample * audio.sourceChannels);
    audio.accessFlags = kAccessFlagsUncompressed;
    info.accessFlags = kAccessFlagsUncompressed;
}

ModuleResult DescribePlain(const Format& f, uint64_t dataSize, StreamDescription& audio, FileInfoRecord& info,
                           Stored stored) {
    SetChannels(audio, f.channels, f.channels);
    SetUncompressedLength(audio, dataSize, info);
    return SelectSampleType(stored, audio, info);
}

// What get-info learnt about the data chunk and its length before the
// format is looked at.
struct DataFacts {
    const ChunkIndex& index;  // of the file, which the MPEG walk reads
    uint64_t position;        // of the data chunk's body
    uint64_t presentBytes;    // of the body, those the file holds
    bool truncated;           // the chunk claims more bytes than the file holds
    bool hasFact;             // a frame count from "fact" (or "ds64" for 0xFFFFFFFF)
    uint64_t factFrames;
};

// The channel layout of an extensible file: the outputs it asks for and the
// mask the handler lays them out by (0: the channels in their stored order).
struct Layout {
    uint32_t mask;
    uint32_t outputs;
};

Layout ExtensibleLayout(StoredFormat& s, const Format& f) {
    uint32_t mask = FormatU32(s, kFmtChannelMask);
    // A mask that names none of FL FR FC LFE BL BR (a lone pair of side or
    // height speakers, say) would leave the front outputs silent, and one
    // that names fewer speakers than the file has channels would silence the
    // channels it leaves out: such channels are taken in their stored order.
    if ((mask & 0x3F) == 0) mask = 0;
    if (uint32_t(std::popcount(mask & kSpeakerBits)) < f.channels) mask = 0;
    uint32_t outputs = f.channels;
    if (f.channels == 1) {
        mask = 0;
        std::memset(s.sourceFormat + kFmtChannelMask, 0, 4);
    } else if (mask > 3) {
        outputs = kMaxOutputChannels;
    }
    return {mask, outputs};
}

void ApplyLayout(const Layout& layout, uint32_t channels, StreamDescription& audio) {
    SetChannels(audio, channels, layout.outputs);
    audio.byMask = true;
    audio.channelMask = layout.mask;
}

// The sub-format of a codec: the tag in the GUID's first two bytes, the rest
// of it the standard base that PCM and float use too. 0 for any other GUID.
uint16_t CodecSubFormat(const StoredFormat& s) {
    const uint8_t* subFormat = s.sourceFormat + kFmtSubFormat;
    if (std::memcmp(subFormat + 2, kSubtypePcm + 2, 14) != 0) return 0;
    return static_cast<uint16_t>(subFormat[0] | (subFormat[1] << 8));
}

// The plain format of the codec an extensible file names: the same header
// under the codec's tag, and the codec's own extension that follows the
// extensible part. False when the stored extension holds no extensible part.
bool BuildCodecFormat(StoredFormat& s, uint16_t tag, Format* plain) {
    if (s.fmtSize < kFmtExtension || FormatU16(s, kFmtCbSize) < kExtensibleBytes) return false;
    const uint32_t codecExtension = FormatU16(s, kFmtCbSize) - kExtensibleBytes;
    std::memset(s.codecFormat, 0, sizeof s.codecFormat);
    std::memcpy(s.codecFormat, s.sourceFormat, kFmtExtension);
    std::memcpy(s.codecFormat + kFmtExtension, s.sourceFormat + kFmtExtension + kExtensibleBytes,
                codecExtension);
    s.codecFormat[kFmtTag] = uint8_t(tag);
    s.codecFormat[kFmtTag + 1] = uint8_t(tag >> 8);
    s.codecFormat[kFmtCbSize] = uint8_t(codecExtension);
    s.codecFormat[kFmtCbSize + 1] = uint8_t(codecExtension >> 8);
    *plain = ReadFormat(s);
    plain->tag = tag;
    plain->cbSize = uint16_t(codecExtension);
    return true;
}

DescribeOutcome DescribeCompressed(StoredFormat& s, const Format& f, const DataFacts& data,
                                   StreamDescription& audio, FileInfoRecord& info);

DescribeOutcome DescribeExtensible(StoredFormat& s, const Format& f, const DataFacts& data,
                                   StreamDescription& audio, FileInfoRecord& info) {
    if (!ExtensionFits(s, f)) return wave_import::resUnsupportedFormat;
    const Layout layout = ExtensibleLayout(s, f);

    const uint8_t* subFormat = s.sourceFormat + kFmtSubFormat;
    const bool isFloat = std::memcmp(subFormat, kSubtypeFloat, 16) == 0;
    const bool isPcm = std::memcmp(subFormat, kSubtypePcm, 16) == 0;
    if (!isFloat && !isPcm) {
        // A codec under the extensible header is decoded as its plain tag
        // would be, and its channels laid out by the mask like PCM's.
        const uint16_t tag = CodecSubFormat(s);
        Format plain;
        if (tag == 0 || tag == WAVE_FORMAT_EXTENSIBLE || !BuildCodecFormat(s, tag, &plain)) {
            return wave_import::resUnsupportedFormat;
        }
        if (const DescribeOutcome r = DescribeCompressed(s, plain, data, audio, info); !r.ok()) return r;
        ApplyLayout(layout, f.channels, audio);
        return wave_import::resOk;
    }
    if (f.bits == 0) {
        info.sampleType = wave_import::kReportedSampleTypeOther;
        return wave_import::resUnsupportedFormat;
    }
    ApplyLayout(layout, f.channels, audio);
    SetUncompressedLength(audio, data.presentBytes, info);
    return SelectSampleType(isFloat ? Stored::kFloat : Stored::kInteger, audio, info);
}

bool IsMpeg(uint16_t tag) { return tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3; }

// Frames of a compressed file: the "Zvtq" record after the extension when the
// chunk holds it, else the frame count of the file's "fact" chunk, else an
// estimate from the byte rate. The byte rate is only as good as the encoder
// that wrote it (some write one fixed rate for every ADPCM file), and an
// estimate short of the real length would never deliver the end of the audio,
// so the stored count is preferred. Carried unsigned, so a count of 2^31 or
// more stays positive.
//
// samplesPerBlock: frames one codec block (nBlockAlign bytes) decodes to, or
// 0 for codecs without fixed blocks. With it, a "fact" count is taken only
// when the blocks of the data can hold it: more than all blocks but the last
// and no more than all of them. Encoders have written counts of half the
// length; the blocks' own length is then the truth.
//
// *failure gets the error of a read of the MPEG walk that failed short of
// the end of the file.
uint64_t CompressedFrameCount(const StoredFormat& s, const Format& f, const DataFacts& data,
                              uint32_t samplesPerBlock, WindowsError* failure) {
    const uint32_t record = kFmtExtension + FormatU16(s, kFmtCbSize);
    if (s.fmtSize >= record + 8 && FormatU32(s, record) == kIdFrameCount) {
        const uint32_t count = FormatU32(s, record + 4);
        if (count != 0xFFFFFFFFu) return count;
    }
    const uint64_t dataSize = s.dataBytes;
    const bool fact = data.hasFact && data.factFrames != 0xFFFFFFFFu;
    if (IsMpeg(f.tag)) {
        // An MPEG file's count leaves out the encoder's padding at the end,
        // which its byte rate estimate keeps. A variable bit rate stream has
        // no byte rate: its count, or else the length its frames add up to.
        if (f.avgBytes == 0) {
            if (fact && data.factFrames != 0) return data.factFrames;
            return MpegStreamFrames(data.index, data.position, dataSize, f.rate, failure);
        }
    } else if (fact) {
        if (samplesPerBlock == 0 || f.blockAlign == 0) return data.factFrames;
        // A last block shorter than the others may hold any part of a block
        // (some writers count a pad byte into the data), so the count must
        // reach past the whole blocks but the last.
        const uint64_t whole = dataSize / f.blockAlign;
        const uint64_t blocks = (dataSize + f.blockAlign - 1) / f.blockAlign;
        const uint64_t most = blocks * samplesPerBlock;
        const uint64_t least = whole == 0 ? 0 : (whole - 1) * samplesPerBlock + 1;
        if (data.factFrames <= most && data.factFrames >= least) return data.factFrames;
        return most;
    }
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

// Frames that one codec block of nBlockAlign bytes decodes to; 0 for codecs
// whose units are not fixed blocks (MPEG) or when the codec cannot say.
uint32_t SamplesPerBlock(const TemporaryStream& stream, const Format& f) {
    if (IsMpeg(f.tag) || f.blockAlign == 0 || f.channels == 0) return 0;
    uint32_t decoded = 0;
    if (acmStreamSize(stream.Get(), f.blockAlign, &decoded, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        return 0;
    }
    return decoded / (2u * f.channels);
}

// Works out the compressed bytes of one conversion block and the PCM bytes it
// yields.
ModuleResult SizeConversionBlocks(StoredFormat& s, const Format& f, const TemporaryStream& stream,
                                  uint64_t frameCount, uint32_t bytesPerSample) {
    const uint32_t target =
        frameCount >= 1 && frameCount <= kMaxDecodeTarget ? uint32_t(frameCount) : kMaxDecodeTarget;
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

// f is the codec's plain format, whose bytes are in s.codecFormat.
DescribeOutcome DescribeCompressed(StoredFormat& s, const Format& f, const DataFacts& data,
                                   StreamDescription& audio, FileInfoRecord& info) {
    if (f.channels == 0 || !ExtensionFits(s, f)) return wave_import::resUnsupportedFormat;
    SetChannels(audio, f.channels, f.channels);
    audio.sampleType = kSampleCompressed;
    info.sampleType = ReportedSampleType(kSampleCompressed);

    const auto* codecFormat = reinterpret_cast<const WAVEFORMATEX*>(s.codecFormat);
    s.decodeFormat = WAVEFORMATEX{};
    s.decodeFormat.wFormatTag = WAVE_FORMAT_PCM;
    s.decodeFormat.wBitsPerSample = 16;
    if (acmFormatSuggest(nullptr, codecFormat, &s.decodeFormat, 16,
                         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE) !=
        MMSYSERR_NOERROR) {
        return wave_import::resUnsupportedFormat;
    }
    // Decoded blocks are read as 16-bit frames of the file's channels.
    audio.bytesPerSample = s.decodeFormat.wBitsPerSample / 8u;
    if (audio.bytesPerSample != 2 || s.decodeFormat.nChannels != f.channels) {
        return wave_import::resUnsupportedFormat;
    }
    info.sampleRate = static_cast<float>(s.decodeFormat.nSamplesPerSec);
    audio.accessFlags = kAccessFlagsCompressed;
    info.accessFlags = kAccessFlagsCompressed;

    // A stream that lives only for the sizing of blocks and the length.
    TemporaryStream stream;
    if (acmStreamOpen(stream.Cell(), nullptr, codecFormat, &s.decodeFormat, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
        return wave_import::resDecodeFailed;
    }
    const uint32_t samplesPerBlock = SamplesPerBlock(stream, f);
    // Of a file cut short only the whole codec blocks are decoded: the rest
    // of a cut block is not in the file, and zeros in its place would decode
    // to audio that never was. (MPEG frames state their own lengths, and a
    // cut frame is never decoded.)
    if (data.truncated && samplesPerBlock != 0) s.dataBytes -= s.dataBytes % f.blockAlign;

    WindowsError failure{ERROR_SUCCESS};
    const uint64_t frames = CompressedFrameCount(s, f, data, samplesPerBlock, &failure);
    if (failure.failed()) return failure;
    audio.totalFrames = static_cast<int64_t>(frames);

    return SizeConversionBlocks(s, f, stream, frames, audio.bytesPerSample);
}

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The frame count of the file's "fact" chunk; false when it has none or the
// count cannot be read, *failure then holding the error of a read that
// failed short of the end of the file.
bool ReadFactFrames(const ChunkIndex& index, uint64_t* frames, WindowsError* failure) {
    ChunkRecord fact;
    uint32_t factFrames = 0;
    const bool hasFact = index.Find(kIdFact, 0, &fact) && fact.size >= 4 && [&] {
        ChunkRecord count = fact;
        count.size = 4;
        uint8_t bytes[4];
        if (!index.ReadBody(count, bytes, failure)) return false;
        factFrames = LoadU32(bytes);
        return true;
    }();
    *frames = factFrames;
    // In a 64-bit form a count of 0xFFFFFFFF stands for the one in "ds64".
    if (hasFact && factFrames == 0xFFFFFFFFu && index.Ds64SampleCount() != 0) {
        *frames = index.Ds64SampleCount();
    }
    return hasFact;
}

}  // namespace

DescribeOutcome AnalyseFormat(HANDLE file, FileInfoRecord& info, FormatDescription& description) {
    StoredFormat& s = description.stored;
    StreamDescription& audio = description.stream;
    ChunkIndex index;
    // A chunk that could not be read is not a missing one, and the last of
    // several may stand in what was not read.
    if (const WindowsError failure = index.Scan(file); failure.failed()) return failure;

    ChunkRecord fmt;
    if (!index.Find(kIdFmt, 0, &fmt)) return wave_import::resChunkMissing;
    // Only the first kSourceFormatCapacity bytes of a longer chunk are kept,
    // and fmtSize says how many are, so that no later read leaves them.
    s.fmtSize = uint32_t(std::min<uint64_t>(fmt.size, kSourceFormatCapacity));
    fmt.size = s.fmtSize;
    if (!index.ReadBody(fmt, s.sourceFormat)) return wave_import::resFileUnreadable;

    ChunkRecord data;
    if (!index.Find(kIdData, 0, &data)) return wave_import::resChunkMissing;
    // A header written before the length was known (a stream to a pipe, a
    // recording stopped before its header was patched) or a file cut short
    // claims more bytes than the file holds: only those it holds are audio.
    // (A length the system cannot tell leaves the chunk as it says.)
    uint64_t length = 0;
    const uint64_t present = !index.FileLength(&length) ? data.size
                             : data.position < length   ? std::min(data.size, length - data.position)
                                                        : 0;
    s.dataBytes = present;

    DataFacts facts{index, data.position, present, present < data.size, false, 0};
    WindowsError factFailure{ERROR_SUCCESS};
    facts.hasFact = ReadFactFrames(index, &facts.factFrames, &factFailure);
    if (factFailure.failed()) return factFailure;

    const Format f = ReadFormat(s);
    if (f.rate == 0) return wave_import::resZeroSampleRate;

    // A sample of 12 or 20 bits is stored left-justified in whole bytes (2 or
    // 3), and one of fewer than 8 bits in a byte: reading it as the narrower
    // width would misread every frame.
    audio.bytesPerSample = (f.bits + 7u) / 8u;
    info.sampleRate = static_cast<float>(f.rate);

    // A frame of no bytes leaves nothing to count frames or size blocks by.
    const bool plain = f.tag == WAVE_FORMAT_PCM || f.tag == WAVE_FORMAT_IEEE_FLOAT;
    const bool uncompressed = plain || f.tag == WAVE_FORMAT_EXTENSIBLE;
    if ((uncompressed && f.channels == 0) || (plain && f.bits == 0)) {
        info.sampleType = wave_import::kReportedSampleTypeOther;
        return wave_import::resUnsupportedFormat;
    }

    DescribeOutcome branch = wave_import::resOk;
    switch (f.tag) {
        case WAVE_FORMAT_PCM: branch = DescribePlain(f, present, audio, info, Stored::kInteger); break;
        case WAVE_FORMAT_IEEE_FLOAT: branch = DescribePlain(f, present, audio, info, Stored::kFloat); break;
        case WAVE_FORMAT_EXTENSIBLE: branch = DescribeExtensible(s, f, facts, audio, info); break;
        default:
            std::memcpy(s.codecFormat, s.sourceFormat, sizeof s.codecFormat);
            branch = DescribeCompressed(s, f, facts, audio, info);
            break;
    }
    if (!branch.ok()) return branch;

    audio.dataOffset = static_cast<int64_t>(data.position);
    return wave_import::resOk;
}

}  // namespace wave_module
