// The channel-count notice: for a file presented one mono stream per
// channel, or one whose channels the outputs cannot all carry.
#pragma once

#include <cstddef>

namespace wave_module {

class WaveFileState;

// Writes the notice, NUL-terminated, into the capacity bytes of text; leaves
// text as it is when the file needs none or the text cannot be made.
void WriteNoticeText(const WaveFileState& state, char* text, std::size_t capacity);

}  // namespace wave_module
