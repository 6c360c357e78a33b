// Every pair of G.711 codes, in every position a sample can take in the
// expansion's loops (sixteen codes at a time, then two) and its one-code
// tail, decoded through a conversion stream and compared with libsndfile's
// decode of the same bytes.
#include <string>

#include "acm_test_support.h"

namespace acm_test {
namespace {

struct CodeRun {
    const char* name;
    uint16_t tag;
    uint16_t channels;
    // Bytes before the 65,536 pairs and after them: an odd count moves every
    // pair across the loop's two-byte steps, an odd total leaves a tail, and
    // the total modulo 16 is what the sixteen-code loop leaves to the others.
    uint32_t lead;
    uint32_t trail;
};

void PrintTo(const CodeRun& row, std::ostream* os) { *os << row.name; }

const CodeRun kRuns[] = {
    {"alaw_mono_even", WAVE_FORMAT_ALAW, 1, 0, 0},
    {"alaw_mono_shifted_with_tail", WAVE_FORMAT_ALAW, 1, 1, 0},
    {"alaw_stereo", WAVE_FORMAT_ALAW, 2, 2, 2},
    {"alaw_three_channels", WAVE_FORMAT_ALAW, 3, 1, 0},
    {"mulaw_mono_even", WAVE_FORMAT_MULAW, 1, 0, 2},
    {"mulaw_mono_shifted_with_tail", WAVE_FORMAT_MULAW, 1, 3, 2},
    {"mulaw_stereo", WAVE_FORMAT_MULAW, 2, 0, 0},
    {"mulaw_three_channels", WAVE_FORMAT_MULAW, 3, 0, 1},
    {"mulaw_mono_fifteen_left", WAVE_FORMAT_MULAW, 1, 7, 8},
    {"alaw_stereo_fourteen_left", WAVE_FORMAT_ALAW, 2, 9, 5},
};

class G711EveryCode : public ::testing::TestWithParam<CodeRun> {};

TEST_P(G711EveryCode, EveryPairOfCodesDecodesAsLibsndfileDecodesIt) {
    const CodeRun& run = GetParam();
    WaveFile wave;
    wave.fmt = G711Format(run.tag, run.channels);
    for (uint32_t i = 0; i < run.lead; ++i) wave.data.push_back(uint8_t(0xD5 + 37 * i));
    for (uint32_t pair = 0; pair < 65536; ++pair) {
        wave.data.push_back(uint8_t(pair));
        wave.data.push_back(uint8_t(pair >> 8));
    }
    for (uint32_t i = 0; i < run.trail; ++i) wave.data.push_back(uint8_t(0x2A + 91 * i));
    ASSERT_EQ(wave.data.size() % run.channels, 0u) << "the row must hold whole frames";

    const Samples ours = DecodeWhole(wave);
    const Samples reference = SndfileDecode(WaveImage(wave.fmt, wave.data));
    ASSERT_EQ(ours.size(), wave.data.size());
    ASSERT_EQ(reference.size(), wave.data.size());
    const long at = FirstDifference(ours, reference);
    EXPECT_EQ(at, -1) << "code 0x" << std::hex << int(wave.data[at < 0 ? 0 : at]) << std::dec << ": "
                      << (at < 0 ? 0 : ours[at]) << " instead of " << (at < 0 ? 0 : reference[at]);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, G711EveryCode, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acm_test
