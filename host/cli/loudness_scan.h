// The loudness of a file as the module presents it: the speakers it is
// weighted by and its figures in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel_plan.h"
#include "format_names.h"
#include "host_app/host.h"
#include "loudness_meter.h"

namespace wavhost {

// The speakers of a presented stream, one name per channel, for the
// loudness weighting; a mono stream of a split file is a front channel.
std::vector<std::string> PresentedSpeakers(uint32_t channels, const std::optional<WaveFormat>& format,
                                           bool split);

// The speakers of every channel of a file as FileChannels imports them,
// named by the file's own mask for the loudness weighting: the surround
// pairs weigh more, the low-frequency channel nothing, and a channel the
// mask names no speaker for counts as a front one.
std::vector<std::string> MeasuredChannelSpeakers(const FileChannels& file,
                                                 const std::optional<WaveFormat>& format);

// "integrated -23.0 LUFS, range 4.2 LU, true peak -1.3 dBTP, ...".
std::string LoudnessText(const Loudness& loudness);

}  // namespace wavhost
