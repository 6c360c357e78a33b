#include "wave/compressed_format.h"

#include <algorithm>
#include <optional>

#include "acm/acm.h"
#include "wave/mpeg_stream_length.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

constexpr uint32_t kIdFrameCount = FourCC("Zvtq");

// PCM bytes a conversion block is sized for at most.
constexpr uint32_t kMaxDecodeTarget = 0x200000;

bool IsMpeg(uint16_t tag) { return tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3; }

// The byte-rate estimate of a length: only as good as the encoder that
// wrote the rate, so the last resort.
uint64_t ByteRateEstimate(uint64_t dataSize, const FormatHeader& f) {
    const double ratio = f.avgBytes == 0 ? 0.0 : double(dataSize) / double(f.avgBytes);
    const double estimate = ratio * double(f.rate) + 0.5;
    // The count is a 32-bit value; an absurd byte rate cannot overflow it.
    return estimate >= 4294967295.0 ? 0xFFFFFFFFu : uint64_t(estimate);
}

// Frames of data made of fixed codec blocks: every block decodes to
// samplesPerBlock frames, so the blocks are the truth, and a "fact" count is
// taken only where they can hold it: more than all blocks but the last and no
// more than all of them. Encoders have written counts of half the length,
// and writers to a pipe byte rates that have nothing to do with the blocks.
// A last block shorter than the others may hold any part of a block (some
// writers count a pad byte into the data), so the count must reach past the
// whole blocks but the last; a data chunk cut short was already taken back to
// its whole blocks.
uint64_t BlockFrameCount(uint64_t dataSize, uint32_t blockAlign, uint32_t samplesPerBlock,
                         std::optional<uint64_t> factFrames) {
    const uint64_t whole = dataSize / blockAlign;
    const uint64_t blocks = (dataSize + blockAlign - 1) / blockAlign;
    const uint64_t most = blocks * samplesPerBlock;
    const uint64_t least = whole == 0 ? 0 : (whole - 1) * samplesPerBlock + 1;
    if (factFrames && *factFrames <= most && *factFrames >= least) return *factFrames;
    return most;
}

// Frames of MPEG audio. A stream of constant bit rate that the file holds
// whole takes the byte-rate estimate, which keeps the encoder's padding at
// the end as the decoder delivers it (a "fact" count leaves it out). A
// variable bit rate stream has no byte rate: its count, or else the length
// its frames add up to. Data cut short ends inside a frame that cannot be
// decoded, which the estimate would count: there the walk of the frame
// headers, which counts whole frames only, decides, and a count never
// reaches past it.
uint64_t MpegFrameCount(const FormatHeader& f, const DataFacts& data, uint64_t dataSize,
                        std::optional<uint64_t> factFrames, WindowsError* failure) {
    if (factFrames == 0u) factFrames.reset();
    if (!data.truncated) {
        if (f.avgBytes != 0) return ByteRateEstimate(dataSize, f);
        if (factFrames) return *factFrames;
    }
    const uint64_t walked = MpegStreamFrames(data.index, data.position, dataSize, f.rate, failure);
    if (f.avgBytes == 0 && factFrames) return std::min(*factFrames, walked);
    return walked;
}

// Frames of a compressed file: the "Zvtq" record after the extension when the
// chunk holds it, else by the codec's kind of data. Carried unsigned, so a
// count of 2^31 or more stays positive.
//
// samplesPerBlock: frames one codec block (nBlockAlign bytes) decodes to, or
// 0 for codecs without fixed blocks, whose length is estimated from the byte
// rate unless a "fact" chunk counts it.
//
// *failure gets the error of a read of the MPEG walk that failed short of
// the end of the file.
uint64_t CompressedFrameCount(const StoredFormat& s, const FormatHeader& f, const DataFacts& data,
                              uint32_t samplesPerBlock, WindowsError* failure) {
    const uint32_t record = kFmtExtension + FormatU16(s, kFmtCbSize);
    if (s.fmtSize >= record + 8 && FormatU32(s, record) == kIdFrameCount) {
        const uint32_t count = FormatU32(s, record + 4);
        if (count != 0xFFFFFFFFu) return count;
    }
    const uint64_t dataSize = s.dataBytes;
    // Copied by its value: a copy of the whole optional draws GCC 12's
    // false "may be used uninitialized" once the callees are inlined.
    std::optional<uint64_t> factFrames;
    if (data.factFrames) factFrames = *data.factFrames;
    if (IsMpeg(f.tag)) return MpegFrameCount(f, data, dataSize, factFrames, failure);
    if (samplesPerBlock != 0 && f.blockAlign != 0)
        return BlockFrameCount(dataSize, f.blockAlign, samplesPerBlock, factFrames);
    if (factFrames) return *factFrames;
    return ByteRateEstimate(dataSize, f);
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
uint32_t SamplesPerBlock(const TemporaryStream& stream, const FormatHeader& f) {
    if (IsMpeg(f.tag) || f.blockAlign == 0 || f.channels == 0) return 0;
    uint32_t decoded = 0;
    if (acmStreamSize(stream.Get(), f.blockAlign, &decoded, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        return 0;
    }
    return decoded / (2u * f.channels);
}

// A source size cut down to whole codec blocks: a codec manager may answer a
// destination query with a source size that splits a block (one driver
// answers 55,125 bytes for stereo A-law, whose blocks are 2 bytes), and the
// part of a block decodes to part of a frame. Zero when not one block fits.
uint32_t WholeBlocks(uint32_t bytes, uint16_t blockAlign) {
    return blockAlign <= 1 ? bytes : bytes - bytes % blockAlign;
}

// Works out the compressed bytes of one conversion block and the PCM bytes it
// yields.
ModuleResult SizeConversionBlocks(StoredFormat& s, const FormatHeader& f, const TemporaryStream& stream,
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
        s.sourceBlockBytes = WholeBlocks(s.sourceBlockBytes, f.blockAlign);
    }
    // A decode buffer of no bytes could hold nothing either.
    if (!sized || int32_t(s.sourceBlockBytes) <= 0 || s.decodedBlockBytes == 0) {
        const uint64_t frameBytes = uint64_t(s.decodeFormat.nChannels) * bytesPerSample;
        const uint64_t second = frameBytes * s.decodeFormat.nSamplesPerSec;
        if (second == 0) return wave_import::resDecodeFailed;
        // A second of PCM at a rate no recording has (a crafted header's
        // hundreds of megahertz) would be a decode buffer of gigabytes: at
        // most the largest target, in whole frames.
        s.decodedBlockBytes =
            uint32_t(std::min<uint64_t>(second, kMaxDecodeTarget / frameBytes * frameBytes));
        if (s.decodedBlockBytes == 0) return wave_import::resDecodeFailed;
        if (acmStreamSize(stream.Get(), s.decodedBlockBytes, &s.sourceBlockBytes,
                          ACM_STREAMSIZEF_DESTINATION) != MMSYSERR_NOERROR) {
            return wave_import::resDecodeFailed;
        }
        s.sourceBlockBytes = WholeBlocks(s.sourceBlockBytes, f.blockAlign);
        if (int32_t(s.sourceBlockBytes) <= 0) return wave_import::resDecodeFailed;
    }
    return wave_import::resOk;
}

}  // namespace

DescribeOutcome DescribeCompressed(StoredFormat& s, const FormatHeader& f, const DataFacts& data,
                                   StreamDescription& audio, SampleReport& report) {
    if (f.channels == 0 || !ExtensionFits(s, f)) return wave_import::resUnsupportedFormat;
    SetChannels(audio, f.channels, f.channels);
    audio.sampleType = kSampleCompressed;
    report.type = kSampleCompressed;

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
    report.rate = s.decodeFormat.nSamplesPerSec;
    audio.sequentialOnly = true;
    report.sequentialOnly = true;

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
    if (samplesPerBlock != 0 && f.blockAlign != 0) s.wholeBlockBytes = f.blockAlign;
    if (data.truncated && samplesPerBlock != 0) s.dataBytes -= s.dataBytes % f.blockAlign;

    WindowsError failure{ERROR_SUCCESS};
    const uint64_t frames = CompressedFrameCount(s, f, data, samplesPerBlock, &failure);
    if (failure.failed()) return failure;
    audio.totalFrames = static_cast<int64_t>(frames);

    return SizeConversionBlocks(s, f, stream, frames, audio.bytesPerSample);
}

}  // namespace wave_module
