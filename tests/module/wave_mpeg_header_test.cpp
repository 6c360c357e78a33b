// The two MPEG frame header parsers, the module's (which counts the frames
// of a stream without a usable length) and the codec manager's (which its
// MPEG driver decodes by), against one table of headers whose lengths were
// worked out by hand from the frame length rules.
#include <gtest/gtest.h>

#include <cstdint>

#include "mpeg_frame.h"
#include "wave/mpeg_stream_length.h"

namespace wave_test {
namespace {

struct HeaderCase {
    const char* name;
    uint8_t bytes[4];
    bool valid;
    uint32_t layer, sampleRate, frameBytes, samples;
};

constexpr HeaderCase kHeaders[] = {
    // 144 * 128000 / 44100 = 417.9, rounded down.
    {"MPEG-1 layer 3, 128 kbit/s, 44.1 kHz", {0xFF, 0xFB, 0x90, 0x00}, true, 3, 44100, 417, 1152},
    {"the same, padded", {0xFF, 0xFB, 0x92, 0x00}, true, 3, 44100, 418, 1152},
    {"MPEG-1 layer 2, 192 kbit/s, 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, true, 2, 48000, 576, 1152},
    // Layer 1 counts in 4-byte slots: 12 * 32000 / 32000 slots.
    {"MPEG-1 layer 1, 32 kbit/s, 32 kHz", {0xFF, 0xFF, 0x18, 0x00}, true, 1, 32000, 48, 384},
    // Layer 3 of MPEG-2 and 2.5 has half frames: 72 * 64000 / 22050 = 208.9.
    {"MPEG-2 layer 3, 64 kbit/s, 22.05 kHz", {0xFF, 0xF3, 0x80, 0x00}, true, 3, 22050, 208, 576},
    {"MPEG-2.5 layer 3, 8 kbit/s, 8 kHz", {0xFF, 0xE3, 0x18, 0x00}, true, 3, 8000, 72, 576},
    {"MPEG-2 layer 2, 160 kbit/s, 16 kHz, padded", {0xFF, 0xF5, 0xEA, 0x00}, true, 2, 16000, 1441, 1152},
    {"MPEG-2 layer 1, 256 kbit/s, 24 kHz", {0xFF, 0xF7, 0xE4, 0x00}, true, 1, 24000, 512, 384},
    {"no sync in the first byte", {0xFE, 0xFB, 0x90, 0x00}, false, 0, 0, 0, 0},
    {"no sync in the second byte", {0xFF, 0x1B, 0x90, 0x00}, false, 0, 0, 0, 0},
    {"the reserved version", {0xFF, 0xEB, 0x90, 0x00}, false, 0, 0, 0, 0},
    {"the reserved layer", {0xFF, 0xF9, 0x90, 0x00}, false, 0, 0, 0, 0},
    {"the reserved rate", {0xFF, 0xFB, 0x9C, 0x00}, false, 0, 0, 0, 0},
    {"the free format", {0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0, 0},
    {"the reserved bitrate", {0xFF, 0xFB, 0xF0, 0x00}, false, 0, 0, 0, 0},
};

TEST(MpegHeaderTwins, BothParsersReadEveryHeaderOfTheTableAlike) {
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(c.name);
        wave_module::MpegHeader module;
        acm::MpegFrameHeader driver;
        ASSERT_EQ(wave_module::ParseMpegHeader(c.bytes, &module), c.valid);
        ASSERT_EQ(acm::ParseMpegFrameHeader(c.bytes, &driver), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(module.sampleRate, c.sampleRate);
        EXPECT_EQ(module.bytes, c.frameBytes);
        EXPECT_EQ(module.samples, c.samples);
        EXPECT_EQ(driver.layer, c.layer);
        EXPECT_EQ(driver.sampleRate, c.sampleRate);
        EXPECT_EQ(driver.bytes, c.frameBytes);
        EXPECT_EQ(driver.samples, c.samples);
    }
}

}  // namespace
}  // namespace wave_test
