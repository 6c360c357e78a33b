// Checks of the time code a user gives timecode --set, so that nothing is
// stored that cannot be a time code at its rate: the library stores a start
// it cannot read verbatim, which info then shows beside a time reference
// that contradicts it.
#pragma once

#include <optional>
#include <string>

namespace wavhost {

struct FrameRate {
    int framesPerSecond = 25;  // the frames counted in a labelled second
    bool dropFrame = false;
};

// The rate a rate string names ("25", "29.97 DF", "23.98", ...); none for
// text that names no rate the library knows.
std::optional<FrameRate> ParseFrameRate(const std::string& text);

// The rates, as a message lists them.
const char* FrameRateList();

// Why text is no time code at rate ("25:00:00:00": an hour past 23); none
// when it is one, or empty (no time code).
std::optional<std::string> TimeCodeRefusal(const std::string& text, const FrameRate& rate,
                                           const std::string& rateText);

}  // namespace wavhost
