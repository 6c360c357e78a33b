#include "loudness_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wavhost {
namespace {

// Field offsets of the broadcast extension body: the version after the
// 346 bytes of texts and time reference, the loudness fields after the UMID,
// the coding history after 602 fixed bytes.
constexpr std::size_t kVersionAt = 346;
constexpr std::size_t kLoudnessAt = 412;
constexpr std::size_t kFixedBytes = 602;
constexpr uint16_t kLoudnessVersion = 2;
constexpr int16_t kUnknownLoudness = 0x7FFF;

void StoreU16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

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

std::vector<uint8_t> WithBroadcastLoudness(std::vector<uint8_t> bext, const Loudness& loudness) {
    // A body shorter than its fixed part is no valid extension: its bytes
    // stay and the rest is filled, as a fresh one is.
    if (bext.size() < kFixedBytes) bext.resize(kFixedBytes, 0);
    const uint16_t version = uint16_t(bext[kVersionAt] | (bext[kVersionAt + 1] << 8));
    StoreU16(bext, kVersionAt, std::max(version, kLoudnessVersion));
    const double figures[5] = {loudness.integrated, loudness.range, loudness.truePeak, loudness.maxMomentary,
                               loudness.maxShortTerm};
    for (int i = 0; i < 5; ++i) {
        const int16_t value = BroadcastLoudnessValue(figures[i]).value_or(kUnknownLoudness);
        StoreU16(bext, kLoudnessAt + 2 * std::size_t(i), uint16_t(value));
    }
    return bext;
}

}  // namespace wavhost
