// The same files imported by the Linux build (its host tool's float output,
// made by make_fixtures.sh) and by the DLL under Wine, over Wine's kernel
// and its own codec drivers. Equal bit for bit, except where the drivers
// differ by design, each within its stated bound:
// - MS ADPCM from sox: blocks that use predictors 3 to 6 differ by up to
//   319 LSB (77 measured on this file).
//   Wine's driver divides the prediction by 256 with truncation toward zero;
//   the Linux stand-in shifts right, as sox and libsndfile do and as the
//   Windows driver is reported to. Neither is changed without evidence.
//   ffmpeg's encoder keeps to predictors whose sums agree either way: its
//   file is bit-exact.
// - MPEG layer 3: Wine's driver and libmpg123 round the synthesis
//   differently, by at most 2 LSB (2 measured, on most samples).
// A frame count that differs is a fault in every row.
#include <cmath>
#include <string>
#include <vector>

#include "wine_support.h"

namespace wine_test {
namespace {

struct Case {
    const char* name;     // <name>.wav and <name>.ref.wav
    double toleranceLsb;  // in 16-bit steps
};

const Case kCases[] = {
    {"pcm8", 0},    {"pcm16", 0},     {"pcm24", 0},          {"pcm32", 0},
    {"float32", 0}, {"ext6", 0},      {"long", 0},           {"ima-ffmpeg", 0},
    {"ima-sox", 0}, {"msadpcm", 319}, {"msadpcm-ffmpeg", 0}, {"alaw-stereo", 0},
    {"mulaw", 0},   {"gsm", 0},       {"gsm-stray", 0},      {"mp3", 2},
};

class Differential : public WineSession, public ::testing::WithParamInterface<Case> {};

TEST_P(Differential, DllMatchesTheLinuxBuild) {
    const Case& c = GetParam();
    const std::optional<Reference> reference = ReadReference(Fixture(std::string(c.name) + ".ref.wav"));
    ASSERT_TRUE(reference.has_value()) << "no reference for " << c.name << ": run the wine_fixtures test";

    host_app::ImportedFile file(host(), module());
    ASSERT_EQ(file.Open(Fixture(std::string(c.name) + ".wav")), wave_import::resOk);
    ASSERT_EQ(file.Describe(), wave_import::resOk);
    ASSERT_EQ(int(file.Info().channelCount), reference->channels);
    ASSERT_EQ(file.Info().frameCount, reference->frames());

    // In order from the first frame in requests of 8192, as the host tool
    // asks, so that sequential-only files read the same way.
    std::vector<float> got;
    ASSERT_EQ(ImportRange(file, 0, reference->frames(), 8192, got), wave_import::resOk);
    ASSERT_EQ(got.size(), reference->samples.size());
    double worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == reference->samples[i]) continue;
        ++differing;
        worst = std::max(worst, std::fabs(double(got[i]) - double(reference->samples[i])) * 32768.0);
    }
    RecordProperty("worst_lsb", std::to_string(worst));
    RecordProperty("differing_samples", std::to_string(differing));
    EXPECT_LE(worst, c.toleranceLsb) << differing << " samples differ";
    if (c.toleranceLsb == 0) {
        EXPECT_EQ(differing, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Differential, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (ch == '-') ch = '_';
    }
    return name;
});

}  // namespace
}  // namespace wine_test
