// The levels and the loudness of every channel of a file, in its own
// order, from one pass through the audio.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "channel_plan.h"
#include "level_scan.h"
#include "loudness_meter.h"
#include "riff_walk.h"
#include "stream_pass.h"

namespace wavhost {

// The levels of one measured channel under the name it is shown by.
struct NamedLevels {
    std::string channel;
    ChannelLevels levels;
};

struct ChannelMeasures {
    std::vector<NamedLevels> levels;   // with levels asked for
    std::optional<Loudness> loudness;  // with loudness asked for
};

// One pass over every frame of import: the levels of each channel under
// names[c], and the loudness with channel c feeding speakers[c].
// False with the reason in *error; Ctrl-C stops it with true, the figures
// unset (Interrupted() says so).
bool MeasurePass(const PlanarImport& import, uint64_t frames, double sampleRate,
                 const std::vector<std::string>& names, const std::vector<std::string>& speakers, bool levels,
                 bool loudness, ChannelMeasures* measures, std::string* error);

// Every channel of file, opened, through its channel plan: the six outputs
// rearranged into the file's order and the mono streams for what they
// leave out; the loudness weighted by the speakers of the file's own mask
// (format: the tool's reading of it).
bool MeasureChannels(FileChannels& file, const std::optional<WaveFormat>& format, bool levels, bool loudness,
                     ChannelMeasures* measures, std::string* error);

}  // namespace wavhost
