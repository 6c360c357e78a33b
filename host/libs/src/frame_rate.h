// Frame rates of time code, and the conversion between a position in
// samples and a time code label "HH:MM:SS:FF" at one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvex {

// A time code rate: frames per second as numerator / denominator, and
// whether labels drop frame numbers to keep up with the clock (29.97 and
// 59.94 only). nominal is the frames counted per label second (30 for 29.97).
struct FrameRate {
    uint32_t numerator;
    uint32_t denominator;
    bool dropFrame;
    uint32_t nominal;

    bool operator==(const FrameRate&) const = default;
};

// The rate assumed when a file names none.
inline constexpr FrameRate kDefaultFrameRate{25, 1, false, 25};

// "25", "23.976", "29.97 DF", ...: the text a rate is shown by.
std::string RateLabel(const FrameRate& rate);
// Reads a rate as a person writes it: "25", "23.976" (or "23.98"), "29.97 DF",
// "29.97 NDF", "29.97DF", "30000/1001 DF". nullopt for a rate that no time
// code runs at, and for drop-frame at a rate that has none.
std::optional<FrameRate> ParseRate(std::string_view text);
// The rate iXML states: TIMECODE_RATE ("30000/1001", "25/1" or "25") and
// TIMECODE_FLAG ("DF" or "NDF"; anything else, or none, is NDF).
std::optional<FrameRate> RateFromIxml(std::string_view timecodeRate, std::string_view timecodeFlag);

// Frames counted from midnight to samples at sampleRate, rounded down (a
// position within a frame belongs to that frame), wrapped to one day of labels.
uint32_t FramesFromSamples(uint64_t samples, uint32_t sampleRate, const FrameRate& rate);
// The first sample of a frame counted from midnight: the least position
// that FramesFromSamples takes back to frame.
uint64_t SamplesFromFrames(uint32_t frame, uint32_t sampleRate, const FrameRate& rate);

// The label of a frame counted from midnight: "HH:MM:SS:FF", with ';'
// before the frames at a drop-frame rate.
std::string TimeCodeLabel(uint32_t frame, const FrameRate& rate);
// The frame a label names at the rate; ':', ';' and '.' are taken as
// separators alike. nullopt for text that is no label at that rate (a field
// out of range, or a frame number that drop-frame skips).
std::optional<uint32_t> ParseTimeCode(std::string_view label, const FrameRate& rate);

// Labels in one day at the rate.
uint32_t FramesPerDay(const FrameRate& rate);

}  // namespace corvex
