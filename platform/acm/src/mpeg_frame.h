// MPEG audio frame headers (layers 1 to 3, MPEG-1, -2 and -2.5): the four
// bytes that start every frame and fix its length and sample count.
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden)

namespace acm {

struct MpegFrameHeader {
    uint32_t layer = 0;       // 1, 2 or 3
    uint32_t sampleRate = 0;  // frames per second
    uint32_t bytes = 0;       // whole frame, header included
    uint32_t samples = 0;     // per channel
};

// Parses the header at p (4 bytes readable). False for anything that is not
// a decodable header: no sync, reserved version, layer, rate or bitrate
// index, or the free-format bitrate, whose frame length no header states.
bool ParseMpegFrameHeader(const uint8_t* p, MpegFrameHeader* header);

// Bounds over every frame a stream of these layers at this rate can hold.
struct MpegFrameBounds {
    uint32_t minBytes = 0;
    uint32_t maxBytes = 0;
    uint32_t minSamples = 0;
    uint32_t maxSamples = 0;
};

// layerMask: bit (layer - 1) set for each layer the stream may use. False
// when the rate is not an MPEG rate or no layer is allowed.
bool MpegBounds(uint32_t sampleRate, uint32_t layerMask, MpegFrameBounds* bounds);

}  // namespace acm

#pragma GCC visibility pop
