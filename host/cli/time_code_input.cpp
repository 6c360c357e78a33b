/*
 * Checks time codes typed by a user against a frame rate. The rate text is looked up in a table,
 * and the time code then passes tests of shape, separator, field ranges and skipped drop-frame
 * labels, in that order. The first test that fails supplies the message; no value means no
 * objection.
 */
#include "time_code_input.h"

#include <cstddef>

namespace wavhost {
namespace {

// The rate holds the whole number of frame labels in a second, not the real speed: "23.976" maps
// to 24.
struct NamedRate {
    const char* text;
    FrameRate rate;
};

// The library's rates, and the short forms a person writes for the
// fractional ones.
constexpr NamedRate kRates[] = {
    {"23.976", {24, false}},  {"23.98", {24, false}},   {"24", {24, false}}, {"25", {25, false}},
    {"29.97", {30, false}},   {"29.97 DF", {30, true}}, {"30", {30, false}}, {"47.952", {48, false}},
    {"47.95", {48, false}},   {"48", {48, false}},      {"50", {50, false}}, {"59.94", {60, false}},
    {"59.94 DF", {60, true}}, {"60", {60, false}},
};

// Leaves *value untouched unless both characters exist and are digits.
bool TwoDigits(const std::string& text, std::size_t at, int* value) {
    if (at + 2 > text.size()) return false;
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    *value = (a - '0') * 10 + (b - '0');
    return true;
}

}  // namespace

std::optional<FrameRate> ParseFrameRate(const std::string& text) {
    // The match is exact, so "29.97 df" or a trailing space finds no rate.
    for (const NamedRate& named : kRates) {
        if (text == named.text) return named.rate;
    }
    return std::nullopt;
}

// Kept by hand beside kRates, without the short forms "23.98" and "47.95"; a new rate has to be
// added to both.
const char* FrameRateList() {
    return "23.976, 24, 25, 29.97, 29.97 DF, 30, 47.952, 48, 50, 59.94, 59.94 DF or 60";
}

std::optional<std::string> TimeCodeRefusal(const std::string& text, const FrameRate& rate,
                                           const std::string& rateText) {
    if (text.empty()) return std::nullopt;
    const std::string quoted = "'" + text + "'";
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    // The length is tested first, which keeps the fixed indexes below inside the text.
    if (text.size() != 11 || !TwoDigits(text, 0, &hours) || text[2] != ':' || !TwoDigits(text, 3, &minutes) ||
        text[5] != ':' || !TwoDigits(text, 6, &seconds) || (text[8] != ':' && text[8] != ';') ||
        !TwoDigits(text, 9, &frames)) {
        return quoted + " is no time code: HH:MM:SS:FF is expected (HH:MM:SS;FF at a drop-frame rate)";
    }
    // Only ';' is tied to the rate: a ':' before the frames is accepted at drop-frame rates as
    // well.
    if (text[8] == ';' && !rate.dropFrame)
        return quoted + ": ';' marks a drop-frame time code, and " + rateText + " is no drop-frame rate";
    if (hours > 23) return quoted + ": the hour is " + std::to_string(hours) + ", past 23";
    if (minutes > 59) return quoted + ": the minute is " + std::to_string(minutes) + ", past 59";
    if (seconds > 59) return quoted + ": the second is " + std::to_string(seconds) + ", past 59";
    // Labels count from 0, so at 25 the last is 24 and 25 is refused.
    if (frames >= rate.framesPerSecond) {
        return quoted + ": frame " + std::to_string(frames) + " is past the last of a second at " + rateText +
               " (" + std::to_string(rate.framesPerSecond - 1) + ")";
    }
    // Drop-frame counting skips the first labels of every minute but each
    // tenth: 2 at 29.97, 4 at 59.94.
    const int dropped = rate.framesPerSecond / 15;
    // At 29.97 DF, 00:01:00;01 is refused, while 00:01:00;02 and 00:10:00;01 pass.
    if (rate.dropFrame && seconds == 0 && minutes % 10 != 0 && frames < dropped) {
        return quoted + ": at " + rateText + " the labels of frames 0 to " + std::to_string(dropped - 1) +
               " are skipped at the start of that minute";
    }
    return std::nullopt;
}

}  // namespace wavhost
