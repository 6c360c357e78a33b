// Every channel of a multichannel file through wavhost: files of one tone per
// channel written by ffmpeg (with a channel layout) and sox (merged mono
// files, no mask), decoded and compared channel by channel with libsndfile's
// reading of the source, their masks included; and what info says of the
// channels the module's six outputs leave out or pad.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "riff_walk.h"
#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"
#include "wavhost_tool.h"

namespace {

using Json = nlohmann::json;

using wave_test::Audio;
using wave_test::Output;
using wave_test::ReadWithSndfile;

// The format tag and channel mask of a file's fmt chunk, read from its bytes;
// the mask is 0 for a format without one.
struct StoredLayout {
    uint16_t tag = 0;
    uint32_t mask = 0;
    bool operator==(const StoredLayout&) const = default;
};

std::optional<StoredLayout> LayoutOf(const std::string& path) {
    const wave_test::Bytes bytes = wave_test::ReadFile(path);
    for (const wave_test::RiffChunk& chunk : wave_test::TopLevelChunks(bytes)) {
        if (chunk.id != "fmt " || chunk.bodyOffset + chunk.size > bytes.size()) continue;
        StoredLayout layout{wave_test::GetU16(bytes, chunk.bodyOffset), 0};
        if (layout.tag == 0xFFFE && chunk.size >= 40)
            layout.mask = wave_test::GetU32(bytes, chunk.bodyOffset + 20);
        return layout;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const StoredLayout& layout) {
    return out << "tag 0x" << std::hex << layout.tag << " mask 0x" << layout.mask << std::dec;
}

struct Case {
    const char* name;
    // An ffmpeg channel layout, or null for sox's merge of plain mono files.
    const char* ffmpegLayout;
    int channels;
    const char* layoutName;           // as info names the file's layout; null for none
    int notPresented;                 // channels the six outputs leave out
    int padding;                      // silent outputs that pad the layout to six
    const char* codec = "pcm_s16le";  // ffmpeg's encoder
    int validBits = 16;               // of an extensible format
};

const Case kCases[] = {
    {"3.0", "3.0", 3, "3.0", 0, 3},
    {"quad", "quad", 4, "quad", 0, 2},
    {"5.1 with sides", "5.1(side)", 6, "5.1(side)", 0, 0},
    {"7.1", "7.1", 8, "7.1", 2, 0},
    // Decoded by the codec path, sequentially, once per stream.
    {"7.1 in A-law", "7.1", 8, "7.1", 2, 0, "pcm_alaw", 8},
    {"eight without a mask", nullptr, 8, nullptr, 2, 0},
    {"sixteen without a mask", nullptr, 16, nullptr, 10, 0},
};

class WavhostChannels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<wave_test::ScratchDir>("wavhost-channels");
        ASSERT_TRUE(scratch_->ok());
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static std::string Path(const std::string& name) { return scratch_->path() + "/" + name; }

    static Output Shell(const std::string& command) {
        return wave_test::RunShell(command, Path("stderr.txt"));
    }

    static Output Tool(const std::string& arguments) {
        return Shell(std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments);
    }

    // A 16-bit file whose channel k is a tone of 200 + 70 k Hz.
    static std::string TonePerChannel(const Case& c) {
        const std::string path = Path(std::string("tones-") + std::to_string(c.channels) +
                                      (c.ffmpegLayout ? "-masked-" : "-plain-") + c.codec + ".wav");
        std::ostringstream command;
        if (c.ffmpegLayout != nullptr) {
            command << "ffmpeg -nostdin -v error -y";
            for (int k = 0; k < c.channels; ++k)
                command << " -f lavfi -i sine=frequency=" << 200 + 70 * k
                        << ":duration=0.4:sample_rate=48000";
            command << " -filter_complex '";
            for (int k = 0; k < c.channels; ++k) command << "[" << k << "]";
            command << "join=inputs=" << c.channels << ":channel_layout=" << c.ffmpegLayout << "' -c:a "
                    << c.codec << " '" << path << "'";
        } else {
            std::string monos;
            for (int k = 0; k < c.channels; ++k) {
                const std::string mono = Path("mono-" + std::to_string(k) + ".wav");
                const Output made = Shell("sox -R -n -r 48000 -b 16 '" + mono + "' synth 0.4 sine " +
                                          std::to_string(200 + 70 * k) + " gain -3");
                EXPECT_EQ(made.exitCode, 0) << made.err;
                monos += " '" + mono + "'";
            }
            // wavpcm: the plain format, without WAVE_FORMAT_EXTENSIBLE's mask.
            command << "sox -R -M" << monos << " -t wavpcm '" << path << "'";
        }
        const Output made = Shell(command.str());
        EXPECT_EQ(made.exitCode, 0) << command.str() << "\n" << made.err;
        return path;
    }

    static inline std::unique_ptr<wave_test::ScratchDir> scratch_;
};

// Channel k of got against channel k of want, sample for sample; the
// number of samples that differ.
std::size_t Mismatches(const Audio& got, int gotChannel, const Audio& want, int wantChannel) {
    std::size_t mismatches = 0;
    for (std::size_t f = 0; f < std::size_t(want.Frames()); ++f) {
        mismatches +=
            got.samples[f * got.channels + gotChannel] != want.samples[f * want.channels + wantChannel];
    }
    return mismatches;
}

TEST_F(WavhostChannels, DecodeWritesEveryChannelInTheFilesOrderWithItsMask) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string source = TonePerChannel(c);
        const Audio want = ReadWithSndfile(source);
        ASSERT_EQ(want.channels, c.channels);
        const std::optional<StoredLayout> sourceLayout = LayoutOf(source);
        ASSERT_TRUE(sourceLayout);
        ASSERT_EQ(sourceLayout->tag == 0xFFFE, c.ffmpegLayout != nullptr) << *sourceLayout;

        const std::string out = Path(std::string("decoded-") + c.name + ".wav");
        const Output decode = Tool("decode '" + source + "' -o '" + out + "'");
        ASSERT_EQ(decode.exitCode, 0) << decode.err;
        EXPECT_EQ(decode.err.find("wavhost"), std::string::npos) << "nothing is left out: " << decode.err;
        const Audio got = ReadWithSndfile(out);
        ASSERT_EQ(got.channels, c.channels);
        ASSERT_EQ(got.Frames(), want.Frames());
        for (int k = 0; k < c.channels; ++k) EXPECT_EQ(Mismatches(got, k, want, k), 0u) << "channel " << k;
        // More than two channels: extensible, with the source's mask (none
        // for a plain source), never one the writer chose.
        EXPECT_EQ(LayoutOf(out), (StoredLayout{0xFFFE, sourceLayout->mask}));

        // --split: channel k alone in OUT-k.wav.
        const std::string stem =
            Path(std::string("split-") + std::to_string(c.channels) + (c.ffmpegLayout ? "m" : "p"));
        const Output split = Tool("decode --split '" + source + "' -o '" + stem + ".wav'");
        ASSERT_EQ(split.exitCode, 0) << split.err;
        for (int k = 0; k < c.channels; ++k) {
            const Audio mono = ReadWithSndfile(stem + "-" + std::to_string(k) + ".wav");
            ASSERT_EQ(mono.channels, 1) << "channel " << k;
            ASSERT_EQ(mono.Frames(), want.Frames());
            EXPECT_EQ(Mismatches(mono, 0, want, k), 0u) << "channel " << k;
        }
    }
}

TEST_F(WavhostChannels, InfoSaysWhatTheSixOutputsLeaveOutAndPad) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string source = TonePerChannel(c);
        const Output info = Tool("info --json '" + source + "'");
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const Json json = Json::parse(info.out);
        EXPECT_EQ(json["file_channels"], c.channels);
        EXPECT_EQ(json["channels"], c.channels - c.notPresented + c.padding);
        EXPECT_EQ(json["channels_not_presented"], c.notPresented);
        EXPECT_EQ(json["channels_not_presented_names"].size(), std::size_t(c.notPresented));
        EXPECT_EQ(json["padding_channels"], c.padding);
        EXPECT_EQ(json["file_layout_name"], c.layoutName ? Json(c.layoutName) : Json(nullptr));
        EXPECT_EQ(json["valid_bits"], c.ffmpegLayout ? Json(c.validBits) : Json(nullptr));
        // A person hears of a lost channel on stderr as well.
        EXPECT_EQ(info.err.find("left out") != std::string::npos, c.notPresented > 0) << info.err;

        // With the mono streams every channel is presented.
        const Output split = Tool("info --split --json '" + source + "'");
        ASSERT_EQ(split.exitCode, 0) << split.err;
        const Json streams = Json::parse(split.out);
        if (c.notPresented > 0) {
            EXPECT_EQ(streams["streams"].size(), std::size_t(c.channels));
            EXPECT_EQ(split.err.find("wavhost"), std::string::npos) << split.err;
        }
    }
    // The names of 7.1's side pair, which the six outputs leave out.
    const Output info = Tool("info --json '" + TonePerChannel(kCases[3]) + "'");
    EXPECT_EQ(Json::parse(info.out)["channels_not_presented_names"], Json({"SL", "SR"}));
    // The outputs are named for what they carry: the side pair of 5.1(side)
    // on the outputs a back pair takes.
    for (const auto& [c, presented] :
         {std::pair{kCases[2], "FL FR SL SR FC LFE"}, {kCases[3], "FL FR BL BR FC LFE"}}) {
        const Output described = Tool("info --json '" + TonePerChannel(c) + "'");
        EXPECT_EQ(Json::parse(described.out)["channel_layout"], presented) << c.name;
    }
}

// One lane per channel of the file: none for padding, none missing.
TEST_F(WavhostChannels, WaveformDrawsALanePerChannelOfTheFile) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string picture = Path(std::string("lanes-") + c.name + ".svg");
        const Output drawn = Tool("waveform '" + TonePerChannel(c) + "' -o '" + picture + "'");
        ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
        EXPECT_NE(drawn.out.find(", " + std::to_string(c.channels) + " lanes,"), std::string::npos)
            << drawn.out;
        // Whatever the leak checker adds, wavhost itself says nothing.
        EXPECT_EQ(drawn.err.find("wavhost"), std::string::npos) << drawn.err;
    }
}

// A header can claim thousands of channels; no stream is opened for each of
// them. What the outputs carry is written, and the rest named on stderr.
TEST_F(WavhostChannels, ChannelsBeyondTheStreamsOpenAtOnceAreNamedNotLost) {
    constexpr uint16_t kChannels = 1000;
    wave_test::Format format;
    format.channels = kChannels;
    format.rate = 8000;
    wave_test::Bytes data;
    for (int frame = 0; frame < 4; ++frame) {
        for (uint16_t c = 0; c < kChannels; ++c) wave_test::PutU16(data, uint16_t(c * 30));
    }
    const std::string source = Path("thousand.wav");
    ASSERT_TRUE(wave_test::WriteFile(source, wave_test::SimpleWave(format, data)));

    const std::string out = Path("thousand-out.wav");
    const Output decode = Tool("decode '" + source + "' -o '" + out + "'");
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_NE(decode.err.find("6 of its 1000 channels; left out: ch 7, ch 8"), std::string::npos)
        << decode.err;
    EXPECT_NE(decode.err.find("and 986 more"), std::string::npos) << decode.err;
    const Audio got = ReadWithSndfile(out);
    ASSERT_EQ(got.channels, 6);
    ASSERT_EQ(got.Frames(), 4);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(got.samples[std::size_t(c)], float(c * 30) / 32768.0f) << c;
    // Six channels of a file without a mask: extensible, naming no speakers.
    EXPECT_EQ(LayoutOf(out), (StoredLayout{0xFFFE, 0}));
}

}  // namespace
