// Frames wider than the handler's 32768-byte block (more than 16384 16-bit
// channels): described, then imported like any other file, never described
// and then refused at import.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "import_support.h"

namespace wave_test {
namespace {

using namespace wave_import;

class ImportWideFrameTest : public ImportSession {};

TEST_F(ImportWideFrameTest, AFrameWiderThanTheBlockImports) {
    struct Case {
        uint16_t tag;
        uint16_t channels;
        uint16_t bits;
    };
    const Case cases[] = {
        {1, 16385, 16},  // two bytes more than the block
        {1, 20000, 16},
        {1, 11000, 24},
        {3, 65535, 64},  // the widest frame a format chunk can describe
    };
    constexpr uint32_t kFrames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels of " + std::to_string(c.bits) + " bits");
        Format f;
        f.tag = c.tag;
        f.channels = c.channels;
        f.bits = c.bits;
        f.rate = 8000;
        const uint32_t sampleBytes = c.bits / 8u;
        f.blockAlign = uint16_t(uint32_t{c.channels} * sampleBytes);  // wraps for the widest, as writers do
        f.avgBytes = 8000u * c.channels * sampleBytes;
        // Frame k, channel ch holds a value that names both.
        Bytes data;
        std::vector<std::vector<float>> want(6, std::vector<float>(kFrames));
        for (uint32_t k = 0; k < kFrames; ++k) {
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                const int32_t v = int32_t((k * 7 + ch * 3) % 200) - 100;
                if (c.tag == 3) {
                    const double d = v / 128.0;
                    uint8_t b[8];
                    std::memcpy(b, &d, 8);
                    data.insert(data.end(), b, b + 8);
                    if (ch < 6) want[ch][k] = float(d);
                } else {
                    const int32_t scaled = v << (c.bits - 8);
                    for (uint32_t i = 0; i < sampleBytes; ++i) data.push_back(uint8_t(scaled >> (8 * i)));
                    if (ch < 6) want[ch][k] = v / 128.0f;
                }
            }
        }
        const std::string path = scratch_.File("wide.wav");
        ASSERT_TRUE(WriteFile(path, SimpleWave(f, data)));
        auto file = OpenFile(path);
        ASSERT_EQ(file->Describe(), resOk);
        ASSERT_EQ(int64_t{file->Info().frameCount}, int64_t{kFrames});
        ASSERT_EQ(uint32_t{file->Info().channelCount}, 6u);
        std::vector<std::vector<float>> out;
        ASSERT_EQ(file->Import(0, kFrames, out), resOk);
        EXPECT_EQ(out, want);
        ASSERT_EQ(file->Import(3, 2, out), resOk) << "a block of one frame at a time, from any frame";
        EXPECT_EQ(out[5][1], want[5][4]);
    }
}

}  // namespace
}  // namespace wave_test
