// A stored 16-bit stream whose sample for every frame and channel is known in
// advance: the handler's frame reader writes it, and a test predicts every
// float the handler delivers. It needs no file: the reader a request passes
// is ignored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/frame_reader.h"
#include "io/read_outcome.h"
#include "wave_import/results.h"

namespace wave_test {

struct SyntheticStream final : wave_module::FrameReader {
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

    wave_module::ReadOutcome ReadFrames(wave_module::AsyncFileReader*,
                                        const wave_module::AudioHandler& handler, int64_t position,
                                        uint32_t count, uint8_t* destination, uint32_t& framesRead) override {
        reads.emplace_back(position, count);
        if (position >= failFrom) return failWith;
        const uint32_t n = std::min(count, deliverAtMost);
        const uint32_t channels = handler.SourceChannels();
        for (uint32_t f = 0; f < n; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                const auto v = uint16_t(Sample(position + f, c));
                destination[2 * (f * channels + c)] = uint8_t(v);
                destination[2 * (f * channels + c) + 1] = uint8_t(v >> 8);
            }
        }
        framesRead = n;
        return wave_import::resOk;
    }
    bool ReadsFileBytes() const override { return false; }
};

}  // namespace wave_test
