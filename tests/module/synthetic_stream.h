// A stored 16-bit stream whose sample for every frame and channel is known in
// advance: the handler's read callback writes it, and a test predicts every
// float the handler delivers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "audio/audio_handler.h"
#include "io/read_outcome.h"
#include "wave_import/results.h"

namespace wave_test {

struct SyntheticStream {
    int64_t failFrom = std::numeric_limits<int64_t>::max();  // reads from this frame on fail
    wave_module::ReadOutcome failWith = wave_import::resIoFailed;
    uint32_t deliverAtMost = ~0u;                     // frames one read delivers at the most
    std::vector<std::pair<int64_t, uint32_t>> reads;  // position and count of every read

    static int16_t Sample(int64_t frame, uint32_t channel) {
        return int16_t(uint16_t((frame * 37 + channel * 4099) & 0xFFFF));
    }
    static float Expected(int64_t frame, uint32_t channel) {
        return float(Sample(frame, channel)) / 32768.0f;
    }

    static wave_module::ReadOutcome Read(void* context, wave_module::AudioHandler* handler, int64_t position,
                                         uint32_t count, uint8_t* destination, uint32_t* framesRead) {
        auto* stream = static_cast<SyntheticStream*>(context);
        stream->reads.emplace_back(position, count);
        if (position >= stream->failFrom) return stream->failWith;
        const uint32_t n = std::min(count, stream->deliverAtMost);
        const uint32_t channels = handler->SourceChannels();
        for (uint32_t f = 0; f < n; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                const auto v = uint16_t(Sample(position + f, c));
                destination[2 * (f * channels + c)] = uint8_t(v);
                destination[2 * (f * channels + c) + 1] = uint8_t(v >> 8);
            }
        }
        *framesRead = n;
        return wave_import::resOk;
    }
};

}  // namespace wave_test
