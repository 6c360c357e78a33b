#include "level_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cli_common.h"
#include "interrupt.h"
#include "progress_bar.h"

namespace wavhost {
namespace {

// Frames in one import request: large, so that the per-request cost of the
// selectors is small beside the samples, and small enough for 64 channels.
constexpr uint32_t kRequestFrames = 262144;
constexpr uint64_t kBarFromFrames = 4 * uint64_t(kRequestFrames);

// Min, max and sum of squares of a run of samples. Eight independent lanes
// let the compiler keep them in vector registers.
struct Span {
    float min;
    float max;
    double squares;
};

Span Measure(const float* x, std::size_t n) {
    constexpr std::size_t kLanes = 8;
    float lo[kLanes], hi[kLanes], sq[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
        lo[l] = std::numeric_limits<float>::infinity();
        hi[l] = -std::numeric_limits<float>::infinity();
        sq[l] = 0;
    }
    double squares = 0;
    std::size_t i = 0;
    // Float sums stay exact enough over a block; blocks add up in double.
    constexpr std::size_t kBlock = 4096;
    while (i + kLanes <= n) {
        const std::size_t end = std::min(n - (n - i) % kLanes, i + kBlock);
        for (; i < end; i += kLanes) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                const float v = x[i + l];
                lo[l] = v < lo[l] ? v : lo[l];
                hi[l] = v > hi[l] ? v : hi[l];
                sq[l] += v * v;
            }
        }
        for (std::size_t l = 0; l < kLanes; ++l) {
            squares += sq[l];
            sq[l] = 0;
        }
    }
    Span span{lo[0], hi[0], squares};
    for (std::size_t l = 1; l < kLanes; ++l) {
        span.min = std::min(span.min, lo[l]);
        span.max = std::max(span.max, hi[l]);
    }
    for (; i < n; ++i) {
        span.min = std::min(span.min, x[i]);
        span.max = std::max(span.max, x[i]);
        span.squares += double(x[i]) * x[i];
    }
    return span;
}

// Full scale: the largest value of 16-bit audio and beyond counts as clipped
// above, -1.0 and beyond below; finer formats are held to the same line.
constexpr float kPositiveFullScale = 32767.0f / 32768.0f;

uint64_t CountClipped(const float* x, std::size_t n) {
    uint64_t clipped = 0;
    for (std::size_t i = 0; i < n; ++i) clipped += (x[i] >= kPositiveFullScale) | (x[i] <= -1.0f);
    return clipped;
}

}  // namespace

double ChannelLevels::Rms() const { return samples == 0 ? 0 : std::sqrt(sumSquares / double(samples)); }

double Dbfs(double amplitude) {
    return amplitude > 0 ? 20 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

double ColumnLevels::Rms() const { return samples == 0 ? 0 : std::sqrt(sumSquares / double(samples)); }

LevelScan::LevelScan(uint32_t channels, uint64_t frames, uint32_t columns)
    : frames_(frames), columnCount_(columns), channels_(channels), columns_(channels, std::vector<ColumnLevels>(columns)) {}

void LevelScan::Take(const std::vector<std::vector<float>>& planar, uint64_t firstFrame, uint32_t frames) {
    // Column k holds the frames f with f * columns / frames_ == k, so it
    // begins at the frame ceil(k * frames_ / columns).
    for (uint64_t at = 0; at < frames;) {
        uint64_t end = frames;
        uint32_t column = 0;
        if (columnCount_ > 0) {
            column = uint32_t((firstFrame + at) * columnCount_ / frames_);
            const uint64_t next = ((uint64_t(column) + 1) * frames_ + columnCount_ - 1) / columnCount_;
            end = std::min<uint64_t>(frames, next - firstFrame);
        }
        const std::size_t n = std::size_t(end - at);
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            const float* x = planar[c].data() + at;
            const Span span = Measure(x, n);
            ChannelLevels& levels = channels_[c];
            levels.peak = std::max({levels.peak, std::fabs(span.min), std::fabs(span.max)});
            levels.sumSquares += span.squares;
            levels.samples += n;
            levels.clipped += CountClipped(x, n);
            if (columnCount_ > 0) {
                ColumnLevels& out = columns_[c][column];
                out.min = out.samples == 0 ? span.min : std::min(out.min, span.min);
                out.max = out.samples == 0 ? span.max : std::max(out.max, span.max);
                out.sumSquares += span.squares;
                out.samples += n;
            }
        }
        at = end;
    }
}

bool LevelScan::Run(host_app::ImportedFile& file, const char* label, std::string* error) {
    std::vector<std::vector<float>> planar;
    ProgressBar bar(label, frames_, kBarFromFrames);
    // Reading from the first frame on suits sequential-only files as well:
    // their position is where the last request ended.
    while (scanned_ < frames_ && !Interrupted()) {
        const auto frames = uint32_t(std::min<uint64_t>(frames_ - scanned_, kRequestFrames));
        const int32_t result = file.Import(int64_t(scanned_), frames, planar);
        if (result != wave_import::resOk) {
            *error = "import at frame " + std::to_string(scanned_) + ": " + ResultText(result);
            return false;
        }
        Take(planar, scanned_, frames);
        scanned_ += frames;
        bar.Update(scanned_);
    }
    return true;
}

}  // namespace wavhost
