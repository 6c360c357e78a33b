// Which source channel each of the host's outputs carries.
#pragma once

#include <cstdint>
#include <vector>

namespace wave_module {

// Entry c: the source channel output c carries, or -1 for silence.
using ChannelMap = std::vector<int32_t>;

// outputs entries: output c carries source c while there is one, and is
// silent after.
ChannelMap DirectChannels(uint32_t sources, uint32_t outputs);

// outputs entries for a file whose sources are the speakers of the WAVE
// channel mask, in the mask's bit order: the outputs are front left, front
// right, back left, back right, front centre, low-frequency effects. An
// output whose speaker the file lacks is silent. A mask of 0 names no
// speakers: output c then carries source c.
ChannelMap SpeakerChannels(uint32_t mask, uint32_t sources, uint32_t outputs);

}  // namespace wave_module
