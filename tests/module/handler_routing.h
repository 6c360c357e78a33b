// What a configured handler delivers, seen through its public operations.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_handler.h"

namespace wave_test {

// The source channel each output carries, -1 for a silent one: one frame in
// which source s holds s + 1 is delivered and every output read back.
inline std::vector<int32_t> Routing(const wave_module::AudioHandler& handler) {
    std::vector<float> frame(handler.SourceChannels() + 1);
    for (uint32_t s = 0; s < handler.SourceChannels(); ++s) frame[s] = float(s + 1);
    std::vector<float> outputs(handler.OutputChannels(), -99.0f);
    std::vector<float*> buffers;
    for (float& output : outputs) buffers.push_back(&output);
    handler.DeliverFrames(frame.data(), 1, buffers.data(), 0);
    std::vector<int32_t> routing;
    for (float output : outputs) routing.push_back(int32_t(output) - 1);
    return routing;
}

}  // namespace wave_test
