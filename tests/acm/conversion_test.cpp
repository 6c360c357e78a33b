// What one conversion takes and gives: whole codec units only, within both
// buffers, and a decoder state that START and END reset and that otherwise
// carries on from one conversion to the next.
#include <string>

#include "acm_test_support.h"

namespace acm_test {
namespace {

struct BlockCodec {
    const char* name;
    Bytes format;
    uint32_t sourceUnit;   // bytes of one block
    uint32_t decodedUnit;  // PCM bytes it yields, from the block layout
};

// Test names in listings: the row's name, not its bytes.
void PrintTo(const BlockCodec& row, std::ostream* os) { *os << row.name; }

const BlockCodec kBlockCodecs[] = {
    {"ms_adpcm_stereo", MsAdpcmFormat(2, 512), 512, 500 * 4},
    {"ima_adpcm_mono", ImaAdpcmFormat(1, 256), 256, 505 * 2},
    {"ima_adpcm_stereo", ImaAdpcmFormat(2, 512), 512, 505 * 4},
    {"alaw_stereo", G711Format(WAVE_FORMAT_ALAW, 2), 2, 4},
    {"mulaw_mono", G711Format(WAVE_FORMAT_MULAW, 1), 1, 2},
    {"gsm610", GsmFormat(), 65, 640},
};

class WholeBlocks : public ::testing::TestWithParam<BlockCodec> {};

// Two and a half blocks of source: as many whole blocks as the destination
// holds are converted, never part of one, and nothing is written past it.
TEST_P(WholeBlocks, ConvertsTheWholeBlocksThatFitBothBuffers) {
    const BlockCodec& c = GetParam();
    const Bytes source = NoiseBytes(c.sourceUnit * 5 / 2, 11);
    struct Room {
        uint32_t destination;
        uint32_t blocks;
    };
    const Room rooms[] = {
        {3 * c.decodedUnit, 2},
        {2 * c.decodedUnit, 2},
        {c.decodedUnit * 3 / 2, 1},
        {c.decodedUnit - 1, 0},
    };
    StreamCloser s;
    ASSERT_EQ(OpenDecoder(c.format, &s.stream), MMSYSERR_NOERROR);
    Converted two = ConvertOnce(s.stream, source.data(), uint32_t(source.size()), 2 * c.decodedUnit);
    for (const Room& r : rooms) {
        Converted got = ConvertOnce(s.stream, source.data(), uint32_t(source.size()), r.destination);
        ASSERT_EQ(got.result, MMSYSERR_NOERROR) << r.destination;
        EXPECT_EQ(got.consumed, r.blocks * c.sourceUnit) << r.destination;
        EXPECT_EQ(got.output.size(), r.blocks * c.decodedUnit) << r.destination;
        EXPECT_TRUE(got.canaryIntact) << r.destination;
        // Fewer blocks are a prefix of more: blocks decode the same however
        // they are grouped.
        EXPECT_TRUE(std::equal(got.output.begin(), got.output.end(), two.output.begin())) << r.destination;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, WholeBlocks, ::testing::ValuesIn(kBlockCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

// MPEG frames vary in length; a conversion stops at the last whole frame that
// fits both buffers.
TEST(WholeFrames, ConversionStopsAtTheLastWholeFrameThatFits) {
    WaveFile mp3 = FfmpegMp3(44100, 2, "128k", 0.5);
    if (mp3.data.empty()) GTEST_SKIP() << "no MP3 encoder";
    const uint32_t framePcm = 1152 * 2 * 2;
    StreamCloser s;
    ASSERT_EQ(OpenDecoder(mp3.fmt, &s.stream), MMSYSERR_NOERROR);
    const uint32_t length = uint32_t(mp3.data.size());

    Converted one = ConvertOnce(s.stream, mp3.data.data(), length, framePcm + framePcm / 2);
    ASSERT_EQ(one.result, MMSYSERR_NOERROR);
    ASSERT_EQ(one.output.size(), framePcm);
    ASSERT_TRUE(one.canaryIntact);
    const uint32_t first = one.consumed;
    ASSERT_GT(first, 4u);
    EXPECT_EQ(mp3.data[first], 0xFF) << "the next frame starts where the conversion stopped";
    EXPECT_EQ(mp3.data[first + 1] & 0xE0, 0xE0);

    Converted three = ConvertOnce(s.stream, mp3.data.data(), length, 3 * framePcm);
    ASSERT_EQ(three.output.size(), 3 * framePcm);
    const uint32_t third = three.consumed;

    // A source that ends inside the third frame yields two.
    Converted cut = ConvertOnce(s.stream, mp3.data.data(), third - 1, 10 * framePcm);
    EXPECT_EQ(cut.result, MMSYSERR_NOERROR);
    EXPECT_EQ(cut.output.size(), 2 * framePcm);
    EXPECT_TRUE(std::equal(cut.output.begin(), cut.output.end(), three.output.begin()));

    // Less than one whole frame: nothing consumed, nothing produced, success.
    Converted none = ConvertOnce(s.stream, mp3.data.data(), first - 1, 10 * framePcm);
    EXPECT_EQ(none.result, MMSYSERR_NOERROR);
    EXPECT_EQ(none.consumed, 0u);
    EXPECT_TRUE(none.output.empty());
    Converted noRoom = ConvertOnce(s.stream, mp3.data.data(), length, framePcm - 1);
    EXPECT_EQ(noRoom.result, MMSYSERR_NOERROR);
    EXPECT_EQ(noRoom.consumed, 0u);
    EXPECT_TRUE(noRoom.canaryIntact);
}

// The codecs whose decoder remembers earlier blocks: GSM 6.10's filters and
// MPEG's reservoir, overlap and filter bank.
struct StatefulCodec {
    const char* name;
    WaveFile (*make)();
    uint32_t unitPcm;  // PCM bytes of one block or frame
};

void PrintTo(const StatefulCodec& row, std::ostream* os) { *os << row.name; }

WaveFile SoxGsm() {
    WaveFile w;
    std::string source = SynthSource(8000, 1, 1.0);
    std::string path = ScratchPath("state_gsm.wav");
    if (source.empty() || !RunQuietly("sox " + Quoted(source) + " -e gsm-full-rate " + Quoted(path)) ||
        !LoadWave(path, &w))
        return WaveFile{};
    return w;
}
WaveFile LameMp3() { return FfmpegMp3(44100, 2, "128k", 1.0); }

const StatefulCodec kStateful[] = {
    {"gsm610", SoxGsm, 640},
    {"mpeg_layer3", LameMp3, 1152 * 4},
};

class DecoderState : public ::testing::TestWithParam<StatefulCodec> {
protected:
    void SetUp() override {
        wave_ = GetParam().make();
        if (wave_.data.empty()) GTEST_SKIP() << "no encoder for " << GetParam().name;
        ASSERT_EQ(OpenDecoder(wave_.fmt, &s_.stream), MMSYSERR_NOERROR);
    }

    // Converts source units [from, to) of the data (units found by
    // converting into room for exactly that many).
    Converted Units(uint32_t from, uint32_t to, uint32_t flags) {
        uint32_t begin = UnitOffset(from), end = UnitOffset(to);
        return ConvertOnce(s_.stream, wave_.data.data() + begin, end - begin,
                           (to - from) * GetParam().unitPcm, flags);
    }

    uint32_t UnitOffset(uint32_t unit) {
        if (unit == 0) return 0;
        StreamCloser probe;
        EXPECT_EQ(OpenDecoder(wave_.fmt, &probe.stream), MMSYSERR_NOERROR);
        return ConvertOnce(probe.stream, wave_.data.data(), uint32_t(wave_.data.size()),
                           unit * GetParam().unitPcm)
            .consumed;
    }

    WaveFile wave_;
    StreamCloser s_;
};

TEST_P(DecoderState, StartResetsEndFlushesAndOtherwiseStateCarriesOn) {
    const uint32_t kStart = ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN;
    Converted whole = Units(0, 8, kStart);
    ASSERT_EQ(whole.output.size(), 8 * GetParam().unitPcm);
    Converted fresh = Units(4, 8, kStart);
    ASSERT_EQ(fresh.result, MMSYSERR_NOERROR);

    // Without START the second half continues the first: the same samples as
    // in one conversion, unlike a fresh start.
    ASSERT_EQ(Units(0, 4, kStart).result, MMSYSERR_NOERROR);
    Converted continued = Units(4, 8, ACM_STREAMCONVERTF_BLOCKALIGN);
    EXPECT_TRUE(std::equal(continued.output.begin(), continued.output.end(),
                           whole.output.begin() + 4 * GetParam().unitPcm));
    EXPECT_NE(continued.output, fresh.output);

    // START after other conversions, or END before, gives the fresh decode.
    ASSERT_EQ(Units(0, 4, kStart).result, MMSYSERR_NOERROR);
    EXPECT_EQ(Units(4, 8, kStart).output, fresh.output);
    ASSERT_EQ(Units(0, 4, kStart | ACM_STREAMCONVERTF_END).result, MMSYSERR_NOERROR);
    EXPECT_EQ(Units(4, 8, ACM_STREAMCONVERTF_BLOCKALIGN).output, fresh.output);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderState, ::testing::ValuesIn(kStateful),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acm_test
