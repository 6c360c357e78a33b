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
    const std::string layout = PresentedLayout(channels, format, split);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < layout.size();) {
        const std::size_t end = std::min(layout.find(' ', at), layout.size());
        words.push_back(layout.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() != channels) words.assign(channels, "FC");
    return words;
}

}  // namespace wavhost
