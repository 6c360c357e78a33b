// The channel-count notice: for a file presented one mono stream per
// channel, or one whose channels the outputs cannot all carry.
#pragma once

#include "wave_import/records.h"

namespace wave_module {

class WaveFileState;

// Writes the notice, NUL-terminated, into text (kNoticeTextCapacity bytes);
// leaves text as it is when the file needs none or the text cannot be made.
void WriteNoticeText(const WaveFileState& state, char* text);

}  // namespace wave_module
