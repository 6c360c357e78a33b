/*
 * Turns frame header bytes into a length and sample count, and computes the extremes of both for a
 * sample rate and set of layers. Both entry points use the same tables and helpers, so a parsed
 * frame lies within the bounds for its rate and layer. One takes the version from header bits, the
 * other finds it from the rate.
 */
#include "mpeg_frame.h"

namespace acm {
namespace {

enum Version { kMpeg1, kMpeg2, kMpeg25 };

// Kilobits per second by [MPEG-1 or not][layer - 1][bitrate index]; index 0
// (free format) and 15 (reserved) are not listed.
constexpr uint32_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

uint32_t SamplesPerFrame(Version v, uint32_t layer) {
    if (layer == 1) return 384;
    if (layer == 2 || v == kMpeg1) return 1152;
    return 576;
}

// Frame length in bytes; layer 1 counts in 4-byte slots.
uint32_t FrameBytes(Version v, uint32_t layer, uint32_t kbps, uint32_t rate, uint32_t padding) {
    uint32_t bitrate = kbps * 1000;
    if (layer == 1) return (12 * bitrate / rate + padding) * 4;
    // Samples per frame over 8 bits: 1152 / 8 = 144, 576 / 8 = 72. Layer 3 at 128 kbps and 44100
    // Hz gives 144 * 128000 / 44100 = 417 bytes, 418 with padding.
    uint32_t perSample = (layer == 3 && v != kMpeg1) ? 72 : 144;
    return perSample * bitrate / rate + padding;
}

// No rate appears in two rows, so the row found is the version; *v is left alone on failure.
bool VersionOfRate(uint32_t rate, Version* v) {
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t r : kRates[i]) {
            if (r == rate) {
                *v = Version(i);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool ParseMpegFrameHeader(const uint8_t* p, MpegFrameHeader* header) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    uint32_t versionBits = (p[1] >> 3) & 3;
    uint32_t layerBits = (p[1] >> 1) & 3;
    uint32_t bitrateIndex = p[2] >> 4;
    uint32_t rateIndex = (p[2] >> 2) & 3;
    uint32_t padding = (p[2] >> 1) & 1;
    // These checks also keep the table lookups below in range; header is untouched on failure.
    if (versionBits == 1 || layerBits == 0 || rateIndex == 3) return false;
    if (bitrateIndex == 0 || bitrateIndex == 15) return false;
    Version v = versionBits == 3 ? kMpeg1 : (versionBits == 2 ? kMpeg2 : kMpeg25);
    // The bits count down: 3 is layer 1, 1 is layer 3.
    uint32_t layer = 4 - layerBits;
    uint32_t rate = kRates[v][rateIndex];
    uint32_t kbps = kBitrates[v == kMpeg1 ? 0 : 1][layer - 1][bitrateIndex];
    header->layer = layer;
    header->sampleRate = rate;
    header->bytes = FrameBytes(v, layer, kbps, rate, padding);
    header->samples = SamplesPerFrame(v, layer);
    return true;
}

bool MpegBounds(uint32_t sampleRate, uint32_t layerMask, MpegFrameBounds* bounds) {
    Version v;
    if (!VersionOfRate(sampleRate, &v)) return false;
    MpegFrameBounds b{UINT32_MAX, 0, UINT32_MAX, 0};
    for (uint32_t layer = 1; layer <= 3; ++layer) {
        if (!(layerMask & (1u << (layer - 1)))) continue;
        const uint32_t* kbps = kBitrates[v == kMpeg1 ? 0 : 1][layer - 1];
        // Bitrates rise along each row, so entries 1 and 14 give the extremes: 104 and 1045 bytes
        // for layer 3 at 44100 Hz.
        uint32_t smallest = FrameBytes(v, layer, kbps[1], sampleRate, 0);
        uint32_t largest = FrameBytes(v, layer, kbps[14], sampleRate, 1);
        uint32_t samples = SamplesPerFrame(v, layer);
        if (smallest < b.minBytes) b.minBytes = smallest;
        if (largest > b.maxBytes) b.maxBytes = largest;
        if (samples < b.minSamples) b.minSamples = samples;
        if (samples > b.maxSamples) b.maxSamples = samples;
    }
    // Still 0 only if the mask selected none of the three layers.
    if (b.maxBytes == 0) return false;
    *bounds = b;
    return true;
}

}  // namespace acm
