#include "loudness_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wavhost {
namespace {

// A figure with its unit; "none" where the stream gives none (silence, or
// shorter than the figure's window), as JSON gives null.
std::string FigureText(double value, const char* unit) {
    char text[48];
    if (std::isfinite(value))
        std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    else
        std::snprintf(text, sizeof text, "none");
    return text;
}

}  // namespace

std::string LoudnessText(const Loudness& l) {
    return "integrated " + FigureText(l.integrated, "LUFS") + ", range " + FigureText(l.range, "LU") +
           ", true peak " + FigureText(l.truePeak, "dBTP") + ", max momentary " +
           FigureText(l.maxMomentary, "LUFS") + ", max short-term " + FigureText(l.maxShortTerm, "LUFS");
}

std::vector<std::string> PresentedSpeakers(uint32_t channels, const std::optional<WaveFormat>& format,
                                           bool split) {
    std::vector<std::string> words = LayoutWords(PresentedLayout(channels, format, split));
    if (words.size() != channels) words.assign(channels, "FC");
    return words;
}

std::vector<std::string> MeasuredChannelSpeakers(const FileChannels& file,
                                                 const std::optional<WaveFormat>& format) {
    const ChannelPlan& plan = file.Plan();
    if (!plan.known) return PresentedSpeakers(file.Channels(), format, false);
    // Channels the streams could not carry are the last ones, past the
    // six outputs, so the channels measured are the file's first ones.
    std::vector<std::string> speakers;
    for (uint32_t k = 0; k < file.Channels(); ++k) speakers.push_back(FileChannelName(plan, k));
    return speakers;
}

}  // namespace wavhost
