// Files laid out by a channel mask, with the host's feature switch on and off:
// a layout the six outputs cannot carry is presented as mono streams, one
// the outputs carry keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "get_info_session.h"
#include "ketch/feature.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "wave_test_files.h"

namespace wave_test {
namespace {

using namespace wave_import;
using wave_module::ChannelNotice;
using wave_module::WaveFileState;

constexpr uint32_t kFrames = 64;

// 16-bit extensible PCM in which every sample of channel c is (c + 1) * 1000.
Bytes LevelPerChannel(uint16_t channels, uint32_t mask) {
    Format f;
    f.tag = 0xFFFE;
    f.channels = channels;
    f.rate = 48000;
    f.bits = 16;
    f.extension = ExtensibleExtension(16, mask, 1);
    Bytes data;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        for (uint16_t c = 0; c < channels; ++c) PutU16(data, uint16_t((c + 1) * 1000));
    }
    return SimpleWave(f, data);
}

float Level(uint32_t channel) { return float((channel + 1) * 1000) / 32768.0f; }

class SplitMaskedTest : public ::testing::Test, protected GetInfoSession {
protected:
    void TearDown() override {
        Release();
        Ketch::Feature::SetMultipleSequences(false);
    }

    int32_t Describe(const std::string& path, int32_t streamIndex) {
        return DescribeAs(path, streamIndex, ++fileId_);
    }

    // Every output's first sample after importing the whole file.
    std::vector<float> FirstSamples() {
        EXPECT_EQ(Import(0, kFrames, info_.channelCount), resOk);
        std::vector<float> first;
        for (const auto& o : out_) {
            for (float sample : o) EXPECT_EQ(sample, o[0]) << "a channel of one level throughout";
            first.push_back(o[0]);
        }
        return first;
    }

    ChannelNotice Notice() const { return state()->NoticeOfChannels(); }

    TempDir dir_;
    uint32_t fileId_ = 0x7100;
};

// Masks whose speakers the outputs (FL FR BL BR FC LFE, side pair in place of
// an absent back pair) cannot all carry: every channel becomes a stream of
// its own, in stored order, with the notice naming the file's channels.
TEST_F(SplitMaskedTest, ALayoutTheOutputsCannotCarryIsSplitWhenTheHostAllows) {
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t mask;
    } cases[] = {
        {"7.1 with sides", 8, 0x63F},
        {"back centre beside a front pair", 3, 0x103},
        {"a pair of front left and back centre", 2, 0x101},
        {"6.1", 7, 0x13F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Write(std::string("split") + std::to_string(c.mask) + ".wav",
                                            LevelPerChannel(c.channels, c.mask));
        Ketch::Feature::SetMultipleSequences(true);
        for (int32_t stream = 0; stream < c.channels; ++stream) {
            SCOPED_TRACE("stream " + std::to_string(stream));
            const bool last = stream == c.channels - 1;
            ASSERT_EQ(Describe(path, stream), last ? resLastChannel : resMoreChannels);
            EXPECT_EQ(uint32_t{info_.channelCount}, 1u);
            EXPECT_EQ(FirstSamples(), std::vector<float>{Level(uint32_t(stream))});
            EXPECT_EQ(Notice().kind, last ? ChannelNotice::kNone : ChannelNotice::kSplitToMono);
            if (!last) {
                EXPECT_EQ(Notice().channels, c.channels);
            }
        }

        // Without the switch the host sees the six outputs and the notice of
        // what they leave out, as before.
        Ketch::Feature::SetMultipleSequences(false);
        ASSERT_EQ(Describe(path, 0), resOk);
        EXPECT_EQ(uint32_t{info_.channelCount}, 6u);
        EXPECT_EQ(Notice().kind, ChannelNotice::kPartlyPresented);
        EXPECT_EQ(Notice().channels, c.channels);
        EXPECT_LT(Notice().presented, uint32_t(c.channels));
    }
}

// Layouts the outputs carry keep them whatever the switch says; their silent
// outputs are padding, no lost channel.
TEST_F(SplitMaskedTest, ALayoutTheOutputsCarryKeepsThemWithTheSwitchOn) {
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t mask;
        std::vector<float> outputs;  // FL FR BL BR FC LFE
    } cases[] = {
        {"3.0", 3, 0x7, {Level(0), Level(1), 0, 0, Level(2), 0}},
        {"quad", 4, 0x33, {Level(0), Level(1), Level(2), Level(3), 0, 0}},
        {"5.1 with sides", 6, 0x60F, {Level(0), Level(1), Level(4), Level(5), Level(2), Level(3)}},
        {"5.1", 6, 0x3F, {Level(0), Level(1), Level(4), Level(5), Level(2), Level(3)}},
    };
    Ketch::Feature::SetMultipleSequences(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Write(std::string("kept") + std::to_string(c.mask) + ".wav",
                                            LevelPerChannel(c.channels, c.mask));
        ASSERT_EQ(Describe(path, 0), resOk);
        EXPECT_EQ(uint32_t{info_.channelCount}, 6u);
        EXPECT_EQ(FirstSamples(), c.outputs);
        EXPECT_EQ(Notice().kind, ChannelNotice::kNone);
    }
}

}  // namespace
}  // namespace wave_test
