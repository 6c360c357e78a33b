// Loudness of a presented stream as EBU R 128 measures it (ITU-R BS.1770
// weighting and gating), fed the module's float output.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavhost {

// Loudness in LUFS, a range in LU, the true peak in dBTP; -infinity where
// the stream is silent (or too short for a gated figure).
struct Loudness {
    double integrated;
    double range;
    double truePeak;
    double maxMomentary;
    double maxShortTerm;
};

class LoudnessMeter {
public:
    // speakers: one name per channel as the presented layout names it ("FL",
    // "LFE", "BL", ...); a name the weighting does not know counts as a front
    // channel. Null with the reason in *error when the meter cannot be made.
    static std::unique_ptr<LoudnessMeter> Create(const std::vector<std::string>& speakers, double sampleRate,
                                                 std::string* error);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // frames of each channel's buffer, in order of the stream.
    void Take(const std::vector<std::vector<float>>& planar, uint32_t frames);
    Loudness Result() const;

private:
    LoudnessMeter(ebur128_state* state, uint32_t channels, uint32_t stepFrames);
    void Add(const std::vector<std::vector<float>>& planar, uint32_t first, uint32_t frames);

    ebur128_state* state_;
    uint32_t channels_;
    // The momentary and short-term maxima are read every 100 ms, the gating
    // step of the measurement, so a step is this many frames.
    uint32_t stepFrames_;
    uint32_t intoStep_ = 0;
    double maxMomentary_;
    double maxShortTerm_;
    // Short-term loudness of every whole 3 s window, one each step: the
    // range is taken from these at 10 Hz, as the range's definition asks
    // (the library samples its own at 1 Hz).
    std::vector<double> shortTerm_;
    uint64_t stepsTaken_ = 0;
    std::vector<float> interleaved_;
};

// The loudness fields of a version 2 broadcast extension: hundredths of the
// unit, as 16-bit integers; nullopt for a figure outside their range (a
// silent stream's -infinity included), which the field leaves unset.
std::optional<int16_t> BroadcastLoudnessValue(double figure);

}  // namespace wavhost
