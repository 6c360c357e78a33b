// Compressed files written by sox, libsndfile and ffmpeg, decoded through the
// selectors, against what independent decoders make of the same files.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_references.h"

namespace wave_test {
namespace {

// Two floating-point MPEG decoders (libmpg123 behind the codec manager,
// ffmpeg's) round some samples to neighbouring 16-bit values. Decoding a
// file in order, the module carries the decoder's state from conversion to
// conversion, so this holds at conversion boundaries too.
constexpr int kMpegTolerance = 1;

enum class Oracle {
    kSndfileAndSox,     // ADPCM and GSM: both decode bit for bit alike
    kSndfileAndFfmpeg,  // G.711: a table lookup in every decoder
    kFfmpegNear,        // MPEG audio: within kMpegTolerance
};

struct DecodeCase {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint32_t frames;
    const char* command;
    Oracle oracle;
    // The writer's "fact" count cannot be right for its blocks: the length
    // is then the blocks' own, as libsndfile reports it.
    bool factWrong = false;
};

#define FFMPEG "ffmpeg -v error -nostdin -y -i {in} "

const DecodeCase kCases[] = {
    // MS ADPCM: sox and libsndfile choose among all seven predictors per
    // block; ffmpeg's encoder at several block sizes. ffmpeg writes a byte
    // rate of 16000 whatever the rate and block size, so its files are given
    // real byte rates above that: their estimated length then overstates the
    // data, which ends the import early with zeros, rather than cutting it.
    {"sox_msadpcm_mono_8k", 1, 8000, 20000, "sox {in} -e ms-adpcm {out}", Oracle::kSndfileAndSox},
    {"sox_msadpcm_stereo_44k", 2, 44100, 110000, "sox {in} -e ms-adpcm {out}", Oracle::kSndfileAndSox},
    {"sndfile_msadpcm_stereo_22k", 2, 22050, 60000, "sndfile-convert -ms-adpcm {in} {out}",
     Oracle::kSndfileAndSox},
    {"sndfile_msadpcm_mono_11k", 1, 11025, 30000, "sndfile-convert -ms-adpcm {in} {out}",
     Oracle::kSndfileAndSox},
    {"ffmpeg_msadpcm_stereo_48k_b256", 2, 48000, 120000, FFMPEG "-c:a adpcm_ms -block_size 256 {out}",
     Oracle::kSndfileAndSox},
    {"ffmpeg_msadpcm_stereo_32k_b4096", 2, 32000, 80000, FFMPEG "-c:a adpcm_ms -block_size 4096 {out}",
     Oracle::kSndfileAndSox},
    // IMA ADPCM.
    {"sox_imaadpcm_mono_8k", 1, 8000, 20000, "sox {in} -e ima-adpcm {out}", Oracle::kSndfileAndSox},
    {"sox_imaadpcm_stereo_32k", 2, 32000, 80000, "sox {in} -e ima-adpcm {out}", Oracle::kSndfileAndSox},
    // libsndfile 1.2 writes half the length of stereo IMA ADPCM as its count.
    {"sndfile_imaadpcm_stereo_44k", 2, 44100, 110000, "sndfile-convert -ima-adpcm {in} {out}",
     Oracle::kSndfileAndSox, true},
    {"sndfile_imaadpcm_mono_22k", 1, 22050, 50000, "sndfile-convert -ima-adpcm {in} {out}",
     Oracle::kSndfileAndSox},
    {"ffmpeg_imaadpcm_stereo_22k_b2048", 2, 22050, 60000, FFMPEG "-c:a adpcm_ima_wav -block_size 2048 {out}",
     Oracle::kSndfileAndSox},
    {"ffmpeg_imaadpcm_mono_48k_b512", 1, 48000, 100000, FFMPEG "-c:a adpcm_ima_wav -block_size 512 {out}",
     Oracle::kSndfileAndSox},
    // G.711.
    {"sox_alaw_stereo_8k", 2, 8000, 20000, "sox {in} -e a-law {out}", Oracle::kSndfileAndFfmpeg},
    {"sndfile_alaw_mono_44k", 1, 44100, 100000, "sndfile-convert -alaw {in} {out}",
     Oracle::kSndfileAndFfmpeg},
    {"ffmpeg_alaw_stereo_48k", 2, 48000, 100000, FFMPEG "-c:a pcm_alaw {out}", Oracle::kSndfileAndFfmpeg},
    {"sox_mulaw_mono_8k", 1, 8000, 20000, "sox {in} -e u-law {out}", Oracle::kSndfileAndFfmpeg},
    {"sndfile_mulaw_stereo_22k", 2, 22050, 50000, "sndfile-convert -ulaw {in} {out}",
     Oracle::kSndfileAndFfmpeg},
    {"ffmpeg_mulaw_mono_16k", 1, 16000, 40000, FFMPEG "-c:a pcm_mulaw {out}", Oracle::kSndfileAndFfmpeg},
    // GSM 6.10 in its WAVE packing: two frames in 65 bytes.
    {"sox_gsm_mono_8k", 1, 8000, 24000, "sox {in} -e gsm-full-rate {out}", Oracle::kSndfileAndSox},
    {"sndfile_gsm_mono_8k", 1, 8000, 20000, "sndfile-convert -gsm610 {in} {out}", Oracle::kSndfileAndSox},
    {"ffmpeg_gsm_mono_8k", 1, 8000, 30000, FFMPEG "-c:a libgsm_ms {out}", Oracle::kSndfileAndSox},
    // MPEG audio.
    {"ffmpeg_mp3_stereo_44k_128k", 2, 44100, 110000, FFMPEG "-c:a libmp3lame -b:a 128k {out}",
     Oracle::kFfmpegNear},
    {"ffmpeg_mp3_mono_22k_64k", 1, 22050, 60000, FFMPEG "-c:a libmp3lame -b:a 64k {out}",
     Oracle::kFfmpegNear},
    {"ffmpeg_mp3_stereo_48k_192k", 2, 48000, 100000, FFMPEG "-c:a libmp3lame -b:a 192k {out}",
     Oracle::kFfmpegNear},
    {"ffmpeg_mp2_stereo_44k_192k", 2, 44100, 90000, FFMPEG "-c:a mp2 -b:a 192k {out}", Oracle::kFfmpegNear},
};

#undef FFMPEG

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class CodecDecode : public CodecSession, public ::testing::WithParamInterface<DecodeCase> {};

// The module's decode of the whole file, once in one request and once in
// requests of a prime number of frames that end at every offset within the
// codec's blocks. Both also cover 100 frames past the end, which are zeros.
struct ModuleDecodes {
    int64_t frameCount = 0;  // as described
    Pcm16 whole;
    Pcm16 pieces;
};

TEST_P(CodecDecode, MatchesIndependentDecoders) {
    const DecodeCase& c = GetParam();
    const std::string path = Encode(c.name, c.channels, c.rate, c.frames, c.command);
    ASSERT_FALSE(path.empty()) << "the encoder failed: " << c.command;

    ModuleDecodes module;
    {
        int32_t described = -1;
        auto file = OpenFile(path, &described);
        ASSERT_EQ(described, wave_import::resOk);
        // Copies: the record is packed, its fields are not aligned.
        const wave_import::FileInfoRecord& info = file->Info();
        ASSERT_EQ(uint32_t{info.sampleType}, wave_import::kReportedSampleTypeCompressed);
        ASSERT_EQ(uint32_t{info.channelCount}, c.channels);
        ASSERT_EQ(float{info.sampleRate}, float(c.rate));
        module.frameCount = info.frameCount;
        ASSERT_GT(module.frameCount, 0);
        ASSERT_EQ(ImportPcm(*file, 0, uint32_t(module.frameCount + 100), module.whole), wave_import::resOk);
    }
    {
        int32_t described = -1;
        auto file = OpenFile(path, &described);
        ASSERT_EQ(described, wave_import::resOk);
        ASSERT_EQ(ImportNextPcm(*file, module.frameCount + 100, 997, module.pieces), wave_import::resOk);
    }
    EXPECT_EQ(FirstDifference(module.whole, module.pieces), -1);

    std::vector<std::pair<const char*, std::optional<Pcm16>>> references;
    const std::string raw = File(std::string(c.name) + ".raw");
    switch (c.oracle) {
        case Oracle::kSndfileAndSox:
            references.push_back({"libsndfile", DecodeWithSndfile(path)});
            references.push_back({"sox", DecodeWithSox(path, raw, c.channels)});
            break;
        case Oracle::kSndfileAndFfmpeg:
            references.push_back({"libsndfile", DecodeWithSndfile(path)});
            references.push_back({"ffmpeg", DecodeWithFfmpeg(path, raw, c.channels)});
            break;
        case Oracle::kFfmpegNear:
            references.push_back({"ffmpeg", DecodeWithFfmpeg(path, raw, c.channels)});
            break;
    }
    // The decoders part ways only over a partial last block (sox stops at
    // the fact chunk's count, libsndfile decodes stale bytes, the module
    // zeros): no oracle there, so the comparison ends where the shortest
    // reference ends. It also ends at the module's own length, an estimate
    // from the byte rate.
    int64_t shortest = INT64_MAX;
    int64_t longest = 0;
    for (const auto& [decoder, reference] : references) {
        ASSERT_TRUE(reference.has_value()) << decoder;
        ASSERT_EQ(reference->channels, c.channels) << decoder;
        shortest = std::min(shortest, reference->frames());
        longest = std::max(longest, reference->frames());
    }
    const int64_t common = std::min(module.frameCount, shortest);
    // A block codec's "fact" chunk gives the file's exact length, which ends
    // inside the last block that the references decode whole; without one
    // (and for MPEG, whose count leaves out the encoder delay) the length is
    // estimated from the byte rate, give or take its rounding (10 ms).
    const Bytes bytes = ReadFile(path);
    const auto fact = FindChunk(bytes, "fact");
    const bool mpeg = c.oracle == Oracle::kFfmpegNear;
    int64_t expected = shortest;
    if (c.factWrong) {
        EXPECT_EQ(module.frameCount, references.front().second->frames());
    } else if (fact && fact->size >= 4 && !mpeg) {
        EXPECT_EQ(module.frameCount, int64_t(GetU32(bytes, fact->bodyOffset)));
        expected = std::min<int64_t>(expected, GetU32(bytes, fact->bodyOffset));
    }
    ASSERT_GE(common, expected - c.rate / 100);
    const int tolerance = c.oracle == Oracle::kFfmpegNear ? kMpegTolerance : 0;
    for (const auto& [decoder, reference] : references) {
        SCOPED_TRACE(decoder);
        const std::size_t samples = std::size_t(common) * c.channels;
        int64_t first = -1;
        for (std::size_t i = 0; i < samples && first < 0; ++i) {
            if (std::abs(module.whole.samples[i] - reference->samples[i]) > tolerance) {
                first = int64_t(i);
            }
        }
        EXPECT_EQ(first, -1) << "frame " << first / c.channels << ": module "
                             << module.whole.samples[std::size_t(std::max<int64_t>(first, 0))]
                             << ", reference "
                             << reference->samples[std::size_t(std::max<int64_t>(first, 0))];
    }
    // Past the end of the data, and past the frame count, the module gives
    // zeros.
    const int64_t silentFrom = std::min(longest, module.frameCount);
    for (std::size_t i = std::size_t(silentFrom) * c.channels; i < module.whole.samples.size(); ++i) {
        ASSERT_EQ(module.whole.samples[i], 0) << "frame " << i / c.channels;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CodecDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wave_test
