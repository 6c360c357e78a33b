// Files written by sox, libsndfile and ffmpeg, decoded through conversion
// streams exactly as the importer drives them, and compared sample for
// sample with independent decoders: libsndfile and sox, and ffmpeg for G.711
// (its ADPCM decoders round differently and are no oracle).
#include <string>

#include "acm_test_support.h"

namespace acm_test {
namespace {

struct CodedFile {
    const char* name;
    uint16_t tag;
    const char* encode;  // command with {in} and {out}
    uint32_t rate;
    uint32_t channels;
    bool ffmpegIsOracle;
};

// Test names in listings: the row's name, not its bytes.
void PrintTo(const CodedFile& row, std::ostream* os) { *os << row.name; }

#define FFMPEG "ffmpeg -nostdin -y -loglevel error -i {in} "
const CodedFile kFiles[] = {
    {"sox_ms_8000_mono", 2, "sox {in} -e ms-adpcm {out}", 8000, 1, false},
    {"sox_ms_22050_stereo", 2, "sox {in} -e ms-adpcm {out}", 22050, 2, false},
    {"sox_ms_48000_stereo", 2, "sox {in} -e ms-adpcm {out}", 48000, 2, false},
    {"sndfile_ms_11025_mono", 2, "sndfile-convert -ms-adpcm {in} {out}", 11025, 1, false},
    {"sndfile_ms_44100_stereo", 2, "sndfile-convert -ms-adpcm {in} {out}", 44100, 2, false},
    {"ffmpeg_ms_16000_mono_b256", 2, FFMPEG "-c:a adpcm_ms -block_size 256 {out}", 16000, 1, false},
    {"ffmpeg_ms_32000_stereo_b4096", 2, FFMPEG "-c:a adpcm_ms -block_size 4096 {out}", 32000, 2, false},
    {"sox_ima_8000_mono", 0x11, "sox {in} -e ima-adpcm {out}", 8000, 1, false},
    {"sox_ima_44100_stereo", 0x11, "sox {in} -e ima-adpcm {out}", 44100, 2, false},
    {"sndfile_ima_22050_stereo", 0x11, "sndfile-convert -ima-adpcm {in} {out}", 22050, 2, false},
    {"sndfile_ima_48000_mono", 0x11, "sndfile-convert -ima-adpcm {in} {out}", 48000, 1, false},
    {"ffmpeg_ima_11025_stereo_b512", 0x11, FFMPEG "-c:a adpcm_ima_wav -block_size 512 {out}", 11025, 2,
     false},
    {"sox_alaw_8000_mono", 6, "sox {in} -e a-law {out}", 8000, 1, true},
    {"sndfile_alaw_44100_stereo", 6, "sndfile-convert -alaw {in} {out}", 44100, 2, true},
    {"ffmpeg_alaw_22050_stereo", 6, FFMPEG "-c:a pcm_alaw {out}", 22050, 2, true},
    {"sox_ulaw_16000_stereo", 7, "sox {in} -e u-law {out}", 16000, 2, true},
    {"sndfile_ulaw_8000_mono", 7, "sndfile-convert -ulaw {in} {out}", 8000, 1, true},
    {"ffmpeg_ulaw_48000_mono", 7, FFMPEG "-c:a pcm_mulaw {out}", 48000, 1, true},
    {"sox_gsm_8000", 0x31, "sox {in} -e gsm-full-rate {out}", 8000, 1, false},
    {"sndfile_gsm_8000", 0x31, "sndfile-convert -gsm610 {in} {out}", 8000, 1, false},
    {"sndfile_gsm_11025", 0x31, "sndfile-convert -gsm610 {in} {out}", 11025, 1, false},
    {"ffmpeg_gsm_8000", 0x31, FFMPEG "-c:a libgsm_ms {out}", 8000, 1, false},
};

// MS ADPCM encoders that choose a predictor per block.
const CodedFile kAdaptiveMsAdpcm[] = {kFiles[0], kFiles[1], kFiles[2], kFiles[3], kFiles[4]};
#undef FFMPEG

std::string Substitute(std::string command, const std::string& in, const std::string& out) {
    command.replace(command.find("{in}"), 4, Quoted(in));
    command.replace(command.find("{out}"), 5, Quoted(out));
    return command;
}

// The importer's conversion target: its frame-count estimate from the format,
// taken as a number of PCM bytes and kept within 1 and 2 MiB.
uint32_t ImporterTarget(const WaveFile& w) {
    const WAVEFORMATEX* f = AsFormat(w.fmt);
    if (f->nAvgBytesPerSec == 0) return 0x200000;
    double ratio = double(w.data.size()) / f->nAvgBytesPerSec;
    uint32_t count = uint32_t(ratio * f->nSamplesPerSec + 0.5);
    return count >= 1 && count <= 0x200000 ? count : 0x200000;
}

// libsndfile decodes GSM 6.10 one block beyond the data it is given (sox
// does not); those trailing samples are its own and are not compared.
size_t SndfileTrailingSamples(const WaveFile& w) {
    return AsFormat(w.fmt)->wFormatTag == WAVE_FORMAT_GSM610 ? 320 : 0;
}

::testing::AssertionResult SameSamples(const Samples& ours, Samples reference, size_t trailing = 0) {
    if (reference.size() == ours.size() + trailing) reference.resize(ours.size());
    long at = FirstDifference(ours, reference);
    if (at < 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << ours.size() << " samples against " << reference.size() << ", first difference at " << at;
    if (size_t(at) < std::min(ours.size(), reference.size()))
        failure << ": " << ours[at] << " instead of " << reference[at];
    return failure;
}

class CodedFileTest : public ::testing::TestWithParam<CodedFile> {
protected:
    void SetUp() override {
        const CodedFile& c = GetParam();
        std::string source = SynthSource(c.rate, c.channels, 1.3);
        ASSERT_FALSE(source.empty()) << "sox cannot synthesise the source";
        path_ = ScratchPath(std::string(c.name) + ".wav");
        ASSERT_TRUE(RunQuietly(Substitute(c.encode, source, path_))) << c.encode;
        ASSERT_TRUE(LoadWave(path_, &wave_));
        ASSERT_EQ(AsFormat(wave_.fmt)->wFormatTag, c.tag);
    }

    std::string path_;
    WaveFile wave_;
};

using ReferenceDecode = CodedFileTest;

TEST_P(ReferenceDecode, OneConversionMatchesEveryReferenceDecoder) {
    Samples ours = DecodeWhole(wave_);
    ASSERT_FALSE(ours.empty());
    Samples sndfile = SndfileDecode(path_);
    Samples sox = SoxDecode(path_);
    ASSERT_FALSE(sndfile.empty());
    ASSERT_FALSE(sox.empty());
    EXPECT_TRUE(SameSamples(ours, sndfile, SndfileTrailingSamples(wave_))) << "libsndfile";
    EXPECT_TRUE(SameSamples(ours, sox)) << "sox";
    if (GetParam().ffmpegIsOracle) {
        EXPECT_TRUE(SameSamples(ours, FfmpegDecode(path_))) << "ffmpeg";
    }
}

// Every conversion of the importer's loop starts the codec afresh, so each
// must equal libsndfile's decode of a file holding just the bytes that
// conversion consumed; one after the other they must cover the data.
TEST_P(ReferenceDecode, ImporterConversionsEachMatchTheReferenceOnTheirOwn) {
    uint32_t decodedBlock = 0;
    {
        StreamCloser s;
        ASSERT_EQ(OpenDecoder(wave_.fmt, &s.stream), MMSYSERR_NOERROR);
        ASSERT_EQ(
            acmStreamSize(s.stream, AsFormat(wave_.fmt)->nBlockAlign, &decodedBlock, ACM_STREAMSIZEF_SOURCE),
            MMSYSERR_NOERROR);
    }
    // The importer's own target, and one that ends inside the fourth block
    // so that conversions are many and rounded down to whole blocks.
    for (uint32_t target : {ImporterTarget(wave_), 3 * decodedBlock + decodedBlock / 2}) {
        SCOPED_TRACE("target " + std::to_string(target) + " PCM bytes");
        ImporterRun run;
        DecodeLikeImporter(wave_, target, &run);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(run.steps.empty());
        uint32_t covered = 0;
        for (const Step& step : run.steps) {
            ASSERT_EQ(step.sourceOffset, covered);
            Samples reference = SndfileDecode(WaveImage(wave_.fmt, step.source));
            ASSERT_TRUE(SameSamples(step.samples, reference, SndfileTrailingSamples(wave_)))
                << "conversion at source byte " << step.sourceOffset;
            covered += uint32_t(step.source.size());
        }
        // The last conversion starts inside the data and may run on into
        // the zeros that pad a short final read.
        EXPECT_LT(run.steps.back().sourceOffset, wave_.data.size());
        EXPECT_GE(covered, wave_.data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(ToolWritten, ReferenceDecode, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Without blocks that use other predictors the coefficient table from the
// format would go untested.
using AdaptiveMsAdpcm = CodedFileTest;

TEST_P(AdaptiveMsAdpcm, SomeBlockUsesAPredictorOtherThanTheFirst) {
    const WAVEFORMATEX* f = AsFormat(wave_.fmt);
    bool other = false;
    for (size_t block = 0; block + f->nBlockAlign <= wave_.data.size(); block += f->nBlockAlign)
        for (uint32_t ch = 0; ch < f->nChannels; ++ch) other |= wave_.data[block + ch] != 0;
    EXPECT_TRUE(other);
}

INSTANTIATE_TEST_SUITE_P(ToolWritten, AdaptiveMsAdpcm, ::testing::ValuesIn(kAdaptiveMsAdpcm),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acm_test
