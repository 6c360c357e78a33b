#include "frame_rate.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace corvex {
namespace {

struct NamedRate {
    const char* label;  // without " DF"
    FrameRate rate;
};

// Every rate time code runs at; a rate given by number must be one of these.
constexpr NamedRate kRates[] = {
    {"23.976", {24000, 1001, false, 24}}, {"24", {24, 1, false, 24}}, {"25", {25, 1, false, 25}},
    {"29.97", {30000, 1001, false, 30}},  {"30", {30, 1, false, 30}}, {"47.952", {48000, 1001, false, 48}},
    {"48", {48, 1, false, 48}},           {"50", {50, 1, false, 50}}, {"59.94", {60000, 1001, false, 60}},
    {"60", {60, 1, false, 60}},
};

// Drop-frame labels skip this many frame numbers at the start of every
// minute not divisible by ten: 2 at 29.97, 4 at 59.94.
uint32_t DroppedPerMinute(const FrameRate& rate) { return rate.dropFrame ? rate.nominal / 15 : 0; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

// The named rate whose frames per second the number gives: "a/b", a whole
// number, or a decimal within 0.01 of the rate (23.98 for 23.976).
std::optional<FrameRate> RateOfNumber(std::string_view number) {
    if (const std::size_t slash = number.find('/'); slash != std::string_view::npos) {
        const auto a = ParseUnsigned(Trim(number.substr(0, slash)));
        const auto b = ParseUnsigned(Trim(number.substr(slash + 1)));
        if (!a || !b || *b == 0) return std::nullopt;
        for (const NamedRate& named : kRates) {
            // a/b equals num/den exactly.
            if (*a * named.rate.denominator == *b * named.rate.numerator) return named.rate;
        }
        return std::nullopt;
    }
    // Decimal text in thousandths, so that no float rounding decides a rate.
    uint64_t whole = 0;
    uint64_t thousandths = 0;
    const std::size_t dot = number.find('.');
    const auto wholePart = ParseUnsigned(number.substr(0, dot));
    if (!wholePart || *wholePart > 1000) return std::nullopt;
    whole = *wholePart;
    if (dot != std::string_view::npos) {
        std::string_view fraction = number.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 6) return std::nullopt;
        const auto digits = ParseUnsigned(fraction);
        if (!digits) return std::nullopt;
        uint64_t scaled = *digits;
        for (std::size_t i = fraction.size(); i < 3; ++i) scaled *= 10;
        for (std::size_t i = 3; i < fraction.size(); ++i) scaled /= 10;
        thousandths = scaled;
    }
    const uint64_t milli = whole * 1000 + thousandths;
    for (const NamedRate& named : kRates) {
        const uint64_t exact = uint64_t(named.rate.numerator) * 1000 / named.rate.denominator;
        const uint64_t distance = milli > exact ? milli - exact : exact - milli;
        if (distance <= 10) return named.rate;
    }
    return std::nullopt;
}

std::optional<FrameRate> WithDropFrame(FrameRate rate, bool dropFrame) {
    if (!dropFrame) return rate;
    // Only the rates a thousandth slow of 30 and 60 drop frame numbers.
    if (rate.denominator != 1001 || (rate.nominal != 30 && rate.nominal != 60)) return std::nullopt;
    rate.dropFrame = true;
    return rate;
}

}  // namespace

std::string RateLabel(const FrameRate& rate) {
    for (const NamedRate& named : kRates) {
        if (named.rate.numerator == rate.numerator && named.rate.denominator == rate.denominator) {
            return std::string(named.label) + (rate.dropFrame ? " DF" : "");
        }
    }
    return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

std::optional<FrameRate> ParseRate(std::string_view text) {
    std::string_view s = Trim(text);
    bool dropFrame = false;
    if (EndsWithNoCase(s, "NDF")) {
        s.remove_suffix(3);
    } else if (EndsWithNoCase(s, "DF")) {
        s.remove_suffix(2);
        dropFrame = true;
    }
    s = Trim(s);
    const auto rate = RateOfNumber(s);
    if (!rate) return std::nullopt;
    return WithDropFrame(*rate, dropFrame);
}

std::optional<FrameRate> RateFromIxml(std::string_view timecodeRate, std::string_view timecodeFlag) {
    const auto rate = RateOfNumber(Trim(timecodeRate));
    if (!rate) return std::nullopt;
    const bool dropFrame = EqualsNoCase(Trim(timecodeFlag), "DF");
    // A drop-frame flag at a rate without drop frame is taken as NDF.
    return WithDropFrame(*rate, dropFrame).value_or(*rate);
}

uint32_t FramesPerDay(const FrameRate& rate) {
    const uint32_t labelsPerDay = rate.nominal * 86400;
    // 144 ten-minute spans a day, each skipping 9 minutes' dropped numbers.
    return labelsPerDay - 144 * 9 * DroppedPerMinute(rate);
}

uint32_t FramesFromSamples(uint64_t samples, uint32_t sampleRate, const FrameRate& rate) {
    // frames = samples * num / (sampleRate * den), split so that no product
    // leaves 64 bits for any 64-bit position: samples = q * unit + r.
    const uint64_t unit = uint64_t(sampleRate) * rate.denominator;  // below 2^42
    const uint64_t day = FramesPerDay(rate);
    if (unit == 0) return 0;
    const uint64_t q = samples / unit;
    const uint64_t r = samples % unit;
    const uint64_t withinFrame = r * rate.numerator / unit;  // r * num below 2^59
    return uint32_t(((q % day) * rate.numerator + withinFrame) % day);
}

uint64_t SamplesFromFrames(uint32_t frame, uint32_t sampleRate, const FrameRate& rate) {
    // ceil(frame * sampleRate * den / num), with unit = q * num + r.
    const uint64_t unit = uint64_t(sampleRate) * rate.denominator;
    const uint64_t q = unit / rate.numerator;
    const uint64_t r = unit % rate.numerator;
    return uint64_t(frame) * q + (uint64_t(frame) * r + rate.numerator - 1) / rate.numerator;
}

std::string TimeCodeLabel(uint32_t frame, const FrameRate& rate) {
    uint64_t label = frame % FramesPerDay(rate);
    if (const uint32_t drop = DroppedPerMinute(rate); drop != 0) {
        // Adds back the numbers skipped before the frame: drop for each
        // minute but every tenth.
        const uint64_t perMinute = rate.nominal * 60 - drop;
        const uint64_t perTenMinutes = perMinute * 10 + drop;
        const uint64_t tens = label / perTenMinutes;
        const uint64_t within = label % perTenMinutes;
        label += 9 * drop * tens;
        if (within > drop) label += drop * ((within - drop) / perMinute);
    }
    const uint64_t n = rate.nominal;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", unsigned(label / (n * 3600) % 24),
                  unsigned(label / (n * 60) % 60), unsigned(label / n % 60), rate.dropFrame ? ';' : ':',
                  unsigned(label % n));
    return text;
}

std::optional<uint32_t> ParseTimeCode(std::string_view label, const FrameRate& rate) {
    label = Trim(label);
    uint32_t fields[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::size_t length = 0;
        while (length < label.size() && std::isdigit(static_cast<unsigned char>(label[length]))) ++length;
        if (length == 0 || length > 2) return std::nullopt;
        fields[i] = uint32_t(*ParseUnsigned(label.substr(0, length)));
        label.remove_prefix(length);
        if (i < 3) {
            if (label.empty() || (label[0] != ':' && label[0] != ';' && label[0] != '.')) return std::nullopt;
            label.remove_prefix(1);
        }
    }
    if (!label.empty()) return std::nullopt;
    const auto [hours, minutes, seconds, frames] = fields;
    if (hours >= 24 || minutes >= 60 || seconds >= 60 || frames >= rate.nominal) return std::nullopt;
    const uint32_t drop = DroppedPerMinute(rate);
    if (drop != 0 && seconds == 0 && frames < drop && minutes % 10 != 0) return std::nullopt;
    const uint32_t totalMinutes = hours * 60 + minutes;
    return (totalMinutes * 60 + seconds) * rate.nominal + frames - drop * (totalMinutes - totalMinutes / 10);
}

}  // namespace corvex
