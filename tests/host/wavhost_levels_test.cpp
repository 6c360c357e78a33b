// info --levels over every channel of a file, in the file's own order:
// files whose channels the module's six outputs reorder, pad or cannot carry
// (ffmpeg's 7.1, quad, 5.1 and sox's eight channels without a mask), one
// level per channel, each checked against libsndfile's reading of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "wavhost_tool.h"

namespace {

using Json = nlohmann::json;
using wave_test::Audio;
using wave_test::Output;

struct Case {
    const char* name;
    const char* ffmpegLayout;  // null: sox, without a mask
    int channels;
    std::vector<std::string> names;  // as info names the file's channels, in its order
};

const Case kCases[] = {
    {"7.1", "7.1", 8, {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}},
    {"5.1", "5.1", 6, {"FL", "FR", "FC", "LFE", "BL", "BR"}},
    {"quad", "quad", 4, {"FL", "FR", "BL", "BR"}},
    {"eight without a mask", nullptr, 8, {"ch 1", "ch 2", "ch 3", "ch 4", "ch 5", "ch 6", "ch 7", "ch 8"}},
};

class WavhostLevels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<wave_test::ScratchDir>("wavhost-levels");
        ASSERT_TRUE(scratch_->ok());
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static std::string Path(const std::string& name) { return scratch_->path() + "/" + name; }

    static Output Tool(const std::string& arguments) {
        return wave_test::RunShell(std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments,
                                   Path("stderr.txt"));
    }

    // Channel k is a tone of 200 + 90 k Hz at an amplitude of its own, so
    // that a channel measured in another's place, or a padding output,
    // shows in its level.
    static std::string Write(const Case& c) {
        const std::string path = Path(std::string(c.ffmpegLayout ? c.ffmpegLayout : "plain") + ".wav");
        std::ostringstream command;
        if (c.ffmpegLayout != nullptr) {
            command << "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='";
            for (int k = 0; k < c.channels; ++k)
                command << (k ? "|" : "") << 0.9 / (k + 1) << "*sin(2*PI*" << 200 + 90 * k << "*t)";
            command << ":c=" << c.ffmpegLayout << ":s=48000:d=1'\" -c:a pcm_s16le '" << path << "'";
        } else {
            command << "sox -R -n -r 48000 -b 16 -c " << c.channels << " -t wavpcm '" << path << "' synth 1";
            for (int k = 0; k < c.channels; ++k) command << " sine " << 200 + 90 * k;
            command << " remix";
            for (int k = 0; k < c.channels; ++k) command << " " << k + 1 << "v" << 0.9 / (k + 1);
        }
        const Output made = wave_test::RunShell(command.str(), Path("made.txt"));
        EXPECT_EQ(made.exitCode, 0) << command.str() << "\n" << made.err;
        return path;
    }

    static inline std::unique_ptr<wave_test::ScratchDir> scratch_;
};

double Db(double amplitude) { return 20 * std::log10(amplitude); }

TEST_F(WavhostLevels, EveryChannelOfTheFileInItsOwnOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c);
        const Audio audio = wave_test::ReadWithSndfile(path);
        ASSERT_EQ(audio.channels, c.channels);
        const Output info = Tool("info --levels --json '" + path + "'");
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const Json levels = Json::parse(info.out)["levels"];
        ASSERT_EQ(levels.size(), std::size_t(c.channels)) << levels.dump();
        for (int k = 0; k < c.channels; ++k) {
            SCOPED_TRACE(k);
            double peak = 0, squares = 0;
            for (sf_count_t f = 0; f < audio.Frames(); ++f) {
                const double x = audio.samples[std::size_t(f * c.channels + k)];
                peak = std::max(peak, std::fabs(x));
                squares += x * x;
            }
            EXPECT_EQ(levels[k]["channel"], c.names[std::size_t(k)]);
            EXPECT_NEAR(levels[k]["peak_dbfs"].get<double>(), Db(peak), 0.011);
            EXPECT_NEAR(levels[k]["rms_dbfs"].get<double>(), Db(std::sqrt(squares / double(audio.Frames()))),
                        0.011);
        }
        // The text lists the same channels, one line each.
        const Output text = Tool("info --levels '" + path + "'");
        ASSERT_EQ(text.exitCode, 0) << text.err;
        for (const std::string& name : c.names)
            EXPECT_NE(text.out.find("\n                " + name + " "), std::string::npos) << text.out;
    }
}

// Files measured at once each get their own channels: a many-channel file's
// streams never turn another file into streams of its own.
TEST_F(WavhostLevels, FilesMeasuredAtOnceKeepTheirOwnChannels) {
    std::string files;
    std::vector<std::size_t> expected;
    for (int copy = 0; copy < 4; ++copy) {
        for (const Case& c : {kCases[0], kCases[3]}) {
            const std::string path = Path("copy-" + std::to_string(copy) + "-" + std::to_string(c.channels) +
                                          (c.ffmpegLayout ? "m" : "p") + ".wav");
            ASSERT_TRUE(std::filesystem::copy_file(Write(c), path,
                                                   std::filesystem::copy_options::overwrite_existing));
            files += " '" + path + "'";
            expected.push_back(std::size_t(c.channels));
        }
        const std::string stereo = Path("copy-" + std::to_string(copy) + "-stereo.wav");
        const Output made = wave_test::RunShell(
            "sox -R -n -r 48000 -b 16 -c 2 '" + stereo + "' synth 1 sine 300 sine 500", Path("made.txt"));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        files += " '" + stereo + "'";
        expected.push_back(2);
    }
    const Output info = Tool("info --levels --json-array --jobs 4" + files);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const Json reports = Json::parse(info.out);
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reports[i]["levels"].size(), expected[i]) << reports[i]["file"];
        EXPECT_EQ(reports[i]["result"], 0) << reports[i]["file"];
    }
}

}  // namespace
