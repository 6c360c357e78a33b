#include "loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace wavhost {
namespace {

constexpr double kNoFigure = -std::numeric_limits<double>::infinity();

// The weighting of a channel by the speaker it feeds: surround channels
// count 1.41 times (+1.5 dB), the low-frequency channel not at all.
int ChannelWeighting(const std::string& speaker) {
    if (speaker == "LFE" || speaker == "LFE2") return EBUR128_UNUSED;
    if (speaker == "FL") return EBUR128_LEFT;
    if (speaker == "FR") return EBUR128_RIGHT;
    if (speaker == "FC") return EBUR128_CENTER;
    if (speaker == "BL" || speaker == "SL") return EBUR128_LEFT_SURROUND;
    if (speaker == "BR" || speaker == "SR") return EBUR128_RIGHT_SURROUND;
    return EBUR128_CENTER;
}

// Steps in the momentary (400 ms) and the short-term (3 s) windows: a
// window is measured only once the stream has filled it, so that the maxima
// of a stream shorter than a window are unknown rather than the loudness of
// a window padded with silence.
constexpr uint64_t kMomentarySteps = 4;
constexpr uint64_t kShortTermSteps = 30;

// The loudness range of short-term figures: the spread from the 10th to the
// 95th percentile of those above the absolute gate (-70 LUFS) and above the
// relative gate, 20 LU below their mean energy.
double LoudnessRange(std::vector<double> shortTerm) {
    constexpr double kAbsoluteGate = -70;
    constexpr double kRelativeGate = 20;
    constexpr double kOffset = 0.691;  // of the K-weighted energy to LUFS
    shortTerm.erase(
        std::remove_if(shortTerm.begin(), shortTerm.end(), [](double l) { return !(l > kAbsoluteGate); }),
        shortTerm.end());
    if (shortTerm.empty()) return 0;
    double energy = 0;
    for (double l : shortTerm) energy += std::pow(10.0, (l + kOffset) / 10);
    const double gate = 10 * std::log10(energy / double(shortTerm.size())) - kOffset - kRelativeGate;
    shortTerm.erase(
        std::remove_if(shortTerm.begin(), shortTerm.end(), [gate](double l) { return !(l > gate); }),
        shortTerm.end());
    if (shortTerm.empty()) return 0;
    std::sort(shortTerm.begin(), shortTerm.end());
    const std::size_t last = shortTerm.size() - 1;
    const auto at = [last](double share) { return std::size_t(double(last) * share + 0.5); };
    return shortTerm[at(0.95)] - shortTerm[at(0.10)];
}

double Db(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : kNoFigure; }

// A figure the library reads into its out-parameter; it answers a huge
// negative number or -infinity for silence.
template <typename Read>
double Figure(Read read) {
    double value = 0;
    const int status = read(&value);
    return status == EBUR128_SUCCESS && std::isfinite(value) && value > -200 ? value : kNoFigure;
}

}  // namespace

std::unique_ptr<LoudnessMeter> LoudnessMeter::Create(const std::vector<std::string>& speakers,
                                                     double sampleRate, std::string* error) {
    const auto channels = uint32_t(speakers.size());
    // The library takes whole hertz; the filters it designs are valid from
    // a few hundred hertz up.
    if (channels == 0 || !(sampleRate >= 8000) || !(sampleRate <= 768000) ||
        sampleRate != std::floor(sampleRate)) {
        *error = "loudness is measured at whole sample rates of 8000 to 768000 Hz";
        return nullptr;
    }
    ebur128_state* state = ebur128_init(channels, (unsigned long)sampleRate,
                                        EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr) {
        *error = "the loudness meter cannot be set up for " + std::to_string(channels) + " channels";
        return nullptr;
    }
    for (uint32_t c = 0; c < channels; ++c) ebur128_set_channel(state, c, ChannelWeighting(speakers[c]));
    return std::unique_ptr<LoudnessMeter>(new LoudnessMeter(state, channels, uint32_t(sampleRate / 10)));
}

LoudnessMeter::LoudnessMeter(ebur128_state* state, uint32_t channels, uint32_t stepFrames)
    : state_(state),
      channels_(channels),
      stepFrames_(stepFrames),
      maxMomentary_(kNoFigure),
      maxShortTerm_(kNoFigure) {}

LoudnessMeter::~LoudnessMeter() { ebur128_destroy(&state_); }

void LoudnessMeter::Add(const std::vector<std::vector<float>>& planar, uint32_t first, uint32_t frames) {
    interleaved_.resize(std::size_t(frames) * channels_);
    for (uint32_t c = 0; c < channels_; ++c) {
        const float* in = planar[c].data() + first;
        float* out = interleaved_.data() + c;
        for (uint32_t f = 0; f < frames; ++f) out[std::size_t(f) * channels_] = in[f];
    }
    ebur128_add_frames_float(state_, interleaved_.data(), frames);
}

void LoudnessMeter::Take(const std::vector<std::vector<float>>& planar, uint32_t frames) {
    for (uint32_t at = 0; at < frames;) {
        const uint32_t n = std::min(frames - at, stepFrames_ - intoStep_);
        Add(planar, at, n);
        at += n;
        intoStep_ += n;
        if (intoStep_ < stepFrames_) continue;
        intoStep_ = 0;
        ++stepsTaken_;
        if (stepsTaken_ >= kMomentarySteps) {
            maxMomentary_ =
                std::max(maxMomentary_,
                         Figure([this](double* out) { return ebur128_loudness_momentary(state_, out); }));
        }
        if (stepsTaken_ >= kShortTermSteps) {
            const double shortTerm =
                Figure([this](double* out) { return ebur128_loudness_shortterm(state_, out); });
            maxShortTerm_ = std::max(maxShortTerm_, shortTerm);
            shortTerm_.push_back(shortTerm);
        }
    }
}

Loudness LoudnessMeter::Result() const {
    Loudness result{};
    result.integrated = Figure([this](double* out) { return ebur128_loudness_global(state_, out); });
    result.range = LoudnessRange(shortTerm_);
    double peak = 0;
    for (uint32_t c = 0; c < channels_; ++c) {
        double channelPeak = 0;
        if (ebur128_true_peak(state_, c, &channelPeak) == EBUR128_SUCCESS) peak = std::max(peak, channelPeak);
    }
    result.truePeak = Db(peak);
    result.maxMomentary = maxMomentary_;
    result.maxShortTerm = maxShortTerm_;
    return result;
}

std::optional<int16_t> BroadcastLoudnessValue(double figure) {
    if (!std::isfinite(figure)) return std::nullopt;
    const double hundredths = std::round(figure * 100);
    if (hundredths < -32768 || hundredths > 32767) return std::nullopt;
    return int16_t(hundredths);
}

}  // namespace wavhost
