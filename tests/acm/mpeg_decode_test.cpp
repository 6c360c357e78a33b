// MPEG audio in WAVE files written by ffmpeg (layer 3 through LAME, layer 2
// through its own encoder), decoded through conversion streams as the
// importer drives them and compared with ffmpeg's decoder.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "acm_test_support.h"

namespace acm_test {
namespace {

// libmpg123 and ffmpeg each round their own float output to 16 bits, so
// samples may differ by one step, and by no more.
constexpr int kToleranceLsb = 1;

struct MpegFile {
    const char* name;
    uint16_t tag;
    const char* codec;  // ffmpeg encoder and its rate options
    uint32_t rate;
    uint32_t channels;
};

// Test names in listings: the row's name, not its bytes.
void PrintTo(const MpegFile& row, std::ostream* os) { *os << row.name; }

const MpegFile kFiles[] = {
    {"mp3_44100_stereo_cbr128", 0x55, "-c:a libmp3lame -b:a 128k", 44100, 2},
    {"mp3_48000_mono_cbr64", 0x55, "-c:a libmp3lame -b:a 64k", 48000, 1},
    {"mp3_32000_stereo_vbr", 0x55, "-c:a libmp3lame -q:a 4", 32000, 2},
    {"mp3_22050_stereo_cbr64", 0x55, "-c:a libmp3lame -b:a 64k", 22050, 2},
    {"mp3_16000_mono_vbr", 0x55, "-c:a libmp3lame -q:a 6", 16000, 1},
    {"mp3_11025_mono_cbr24", 0x55, "-c:a libmp3lame -b:a 24k", 11025, 1},
    {"mp3_8000_stereo_cbr16", 0x55, "-c:a libmp3lame -b:a 16k", 8000, 2},
    {"mp2_44100_stereo_192", 0x50, "-c:a mp2 -b:a 192k", 44100, 2},
    {"mp2_48000_mono_96", 0x50, "-c:a mp2 -b:a 96k", 48000, 1},
    {"mp2_22050_stereo_64", 0x50, "-c:a mp2 -b:a 64k", 22050, 2},
    {"mp2_16000_mono_32", 0x50, "-c:a mp2 -b:a 32k", 16000, 1},
};

// The frames of an encoder-written stream, found by the test's own reading
// of the frame headers (layers 2 and 3 only: the encoders at hand).
struct Frame {
    uint32_t offset;
    uint32_t bytes;
    uint32_t samples;        // per channel
    uint32_t reservoirBack;  // layer 3 main_data_begin: bytes before this frame it draws on
    uint32_t mainDataBytes;  // what it adds to the reservoir
};

std::vector<Frame> ReadFrames(const Bytes& data) {
    static const uint32_t kKbps[2][2][15] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},  // MPEG-1 layer 2
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},  // MPEG-1 layer 3
        {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // MPEG-2/2.5 layers 2, 3
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const uint32_t kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    std::vector<Frame> frames;
    uint32_t at = 0;
    while (at + 6 <= data.size()) {
        const uint8_t* h = data.data() + at;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) break;
        uint32_t version = (h[1] >> 3) & 3, layer = 4 - ((h[1] >> 1) & 3);
        uint32_t bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
        if (layer < 2 || layer > 3 || version == 1 || rateIndex == 3 || bitrateIndex == 0 ||
            bitrateIndex == 15)
            break;
        bool mpeg1 = version == 3, crc = !(h[1] & 1), mono = (h[3] >> 6) == 3;
        uint32_t rate = kRates[version][rateIndex];
        uint32_t bitrate = 1000 * kKbps[mpeg1 ? 0 : 1][layer == 3][bitrateIndex];
        uint32_t padding = (h[2] >> 1) & 1;
        Frame f{at, (layer == 3 && !mpeg1 ? 72 : 144) * bitrate / rate + padding,
                layer == 3 && !mpeg1 ? 576u : 1152u, 0, 0};
        if (layer == 3) {
            const uint8_t* side = h + 4 + (crc ? 2 : 0);
            f.reservoirBack = mpeg1 ? (side[0] << 1 | side[1] >> 7) : side[0];
            uint32_t sideBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
            f.mainDataBytes = f.bytes - 4 - (crc ? 2 : 0) - sideBytes;
        }
        frames.push_back(f);
        at += f.bytes;
    }
    return frames;
}

bool HaveEncoder(const std::string& codec) {
    std::string name = codec.substr(5, codec.find(' ', 5) - 5);  // after "-c:a "
    return RunQuietly("ffmpeg -hide_banner -encoders | grep -qw " + name);
}

class MpegDecode : public ::testing::TestWithParam<MpegFile> {
protected:
    void SetUp() override {
        const MpegFile& c = GetParam();
        if (!HaveEncoder(c.codec)) GTEST_SKIP() << "ffmpeg lacks the encoder for " << c.codec;
        std::string source = SynthSource(c.rate, c.channels, 1.3);
        ASSERT_FALSE(source.empty());
        path_ = ScratchPath(std::string(c.name) + ".wav");
        ASSERT_TRUE(RunQuietly("ffmpeg -nostdin -y -loglevel error -i " + Quoted(source) + " " + c.codec +
                               " " + Quoted(path_)));
        ASSERT_TRUE(LoadWave(path_, &wave_));
        ASSERT_EQ(AsFormat(wave_.fmt)->wFormatTag, c.tag);
        frames_ = ReadFrames(wave_.data);
        ASSERT_FALSE(frames_.empty());
        ASSERT_EQ(frames_.back().offset + frames_.back().bytes, wave_.data.size()) << "not all frames read";
        whole_ = DecodeWhole(wave_);
        ASSERT_FALSE(whole_.empty());
    }

    std::string path_;
    WaveFile wave_;
    std::vector<Frame> frames_;
    Samples whole_;
};

::testing::AssertionResult WithinTolerance(const Samples& a, size_t aFrom, const Samples& b, size_t bFrom,
                                           size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::abs(a[aFrom + i] - b[bFrom + i]) > kToleranceLsb)
            return ::testing::AssertionFailure()
                   << "sample " << aFrom + i << ": " << a[aFrom + i] << " against " << b[bFrom + i];
    }
    return ::testing::AssertionSuccess();
}

TEST_P(MpegDecode, OneConversionMatchesFfmpegWithinTolerance) {
    Samples ffmpeg = FfmpegDecode(path_);
    ASSERT_EQ(whole_.size(), ffmpeg.size());
    EXPECT_TRUE(WithinTolerance(whole_, 0, ffmpeg, 0, whole_.size()));
}

// Frames [first, last) of a conversion that a fresh decoder cannot match:
// a layer 3 frame whose bit reservoir reaches back before the conversion
// cannot be decoded, and the decoder needs two more frames to restore the
// overlap it would have supplied (two at the least, for the overlap from
// before the start); a layer 2 decoder lacks only the filter history of the
// first frame.
size_t UnsettledFrames(const std::vector<Frame>& frames, size_t first, size_t last, bool layer3) {
    if (!layer3) return 1;
    size_t unsettled = 2;
    uint32_t reservoir = 0;
    for (size_t k = first; k < last; ++k) {
        if (frames[k].reservoirBack > reservoir) unsettled = k - first + 3;
        reservoir += frames[k].mainDataBytes;
    }
    return std::min(unsettled, last - first);
}

// Each conversion consumes whole frames, ends on a frame boundary and yields
// every frame's samples; once settled, they match ffmpeg's decode.
TEST_P(MpegDecode, ImporterConversionsAreWholeFramesThatMatchOnceSettled) {
    const uint32_t channels = GetParam().channels;
    const uint32_t framePcm = frames_.front().samples * channels * 2;
    const Samples ffmpeg = FfmpegDecode(path_);
    ASSERT_EQ(ffmpeg.size(), whole_.size());
    // One conversion for everything, and conversions with room for eight and
    // a half frames, long enough to hold settled ones.
    for (uint32_t target : {uint32_t(whole_.size() * 2), 8 * framePcm + framePcm / 2}) {
        SCOPED_TRACE("target " + std::to_string(target) + " PCM bytes");
        ImporterRun run;
        DecodeLikeImporter(wave_, target, &run);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(run.steps.empty());
        size_t frame = 0, at = 0;
        for (const Step& step : run.steps) {
            const size_t first = frame;
            const uint32_t end = step.sourceOffset + uint32_t(step.source.size());
            while (frame < frames_.size() && frames_[frame].offset < end) ++frame;
            ASSERT_TRUE(frame == frames_.size() || frames_[frame].offset == end)
                << "conversion from " << step.sourceOffset << " stops inside a frame at " << end;
            size_t samples = 0, unsettledSamples = 0;
            // The first conversion starts where the stream does.
            size_t unsettled =
                step.sourceOffset == 0
                    ? 0
                    : UnsettledFrames(frames_, first, frame, GetParam().tag == WAVE_FORMAT_MPEGLAYER3);
            for (size_t k = first; k < frame; ++k) {
                samples += frames_[k].samples * channels;
                if (k < first + unsettled) unsettledSamples = samples;
            }
            ASSERT_EQ(step.samples.size(), samples) << "conversion from " << step.sourceOffset;
            EXPECT_TRUE(WithinTolerance(step.samples, unsettledSamples, ffmpeg, at + unsettledSamples,
                                        samples - unsettledSamples))
                << "conversion from " << step.sourceOffset;
            at += samples;
        }
        EXPECT_EQ(frame, frames_.size());
    }
}

INSTANTIATE_TEST_SUITE_P(FfmpegWritten, MpegDecode, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acm_test
