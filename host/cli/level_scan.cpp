#include "level_scan.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "format_names.h"
#include "stream_pass.h"

namespace wavhost {
namespace {

// Full scale: the largest value of 16-bit audio and beyond counts as clipped
// above, -1.0 and beyond below; finer formats are held to the same line.
constexpr float kPositiveFullScale = 32767.0f / 32768.0f;

// Min, max, sum of squares and clipped samples of a run of samples.
struct Span {
    float min;
    float max;
    double squares;
    uint64_t clipped;
};

// One pass in vector registers: this loop is the whole cost of a waveform
// beside the import, so it is written for the vector unit rather than left
// to the compiler's cost model. Sixteen samples an iteration feed four
// accumulators, which with the four loads fill the eight registers a 32-bit
// build has. Clipped samples are counted in a second pass over the rare runs
// whose extremes reach full scale.
Span Measure(const float* x, std::size_t n) {
    Span span{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0, 0};
    std::size_t i = 0;
    if (n >= 16) {
        __m128 lo = _mm_set1_ps(span.min), hi = _mm_set1_ps(span.max);
        // Float sums stay exact enough over a block; blocks add up in double.
        constexpr std::size_t kBlock = 4096;
        while (i + 16 <= n) {
            __m128 sq0 = _mm_setzero_ps(), sq1 = sq0;
            const std::size_t end = std::min(i + kBlock, n - (n - i) % 16);
            for (; i < end; i += 16) {
                const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + 4);
                const __m128 c = _mm_loadu_ps(x + i + 8), d = _mm_loadu_ps(x + i + 12);
                lo = _mm_min_ps(lo, _mm_min_ps(_mm_min_ps(a, b), _mm_min_ps(c, d)));
                hi = _mm_max_ps(hi, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
                sq0 = _mm_add_ps(sq0, _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)));
                sq1 = _mm_add_ps(sq1, _mm_add_ps(_mm_mul_ps(c, c), _mm_mul_ps(d, d)));
            }
            alignas(16) float sums[4];
            _mm_store_ps(sums, _mm_add_ps(sq0, sq1));
            span.squares += double(sums[0]) + sums[1] + sums[2] + sums[3];
        }
        alignas(16) float lows[4], highs[4];
        _mm_store_ps(lows, lo);
        _mm_store_ps(highs, hi);
        for (int l = 0; l < 4; ++l) {
            span.min = std::min(span.min, lows[l]);
            span.max = std::max(span.max, highs[l]);
        }
    }
    for (; i < n; ++i) {
        span.min = std::min(span.min, x[i]);
        span.max = std::max(span.max, x[i]);
        span.squares += double(x[i]) * x[i];
    }
    if (span.min <= -1.0f || span.max >= kPositiveFullScale) {
        for (std::size_t k = 0; k < n; ++k) span.clipped += (x[k] >= kPositiveFullScale) | (x[k] <= -1.0f);
    }
    return span;
}

}  // namespace

double ChannelLevels::Rms() const { return samples == 0 ? 0 : std::sqrt(sumSquares / double(samples)); }

double Dbfs(double amplitude) {
    return amplitude > 0 ? 20 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

double ColumnLevels::Rms() const { return samples == 0 ? 0 : std::sqrt(sumSquares / double(samples)); }

LevelScan::LevelScan(uint32_t channels, uint64_t frames, uint32_t columns)
    : frames_(frames),
      columnCount_(columns),
      channels_(channels),
      columns_(channels, std::vector<ColumnLevels>(columns)) {}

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
            levels.clipped += span.clipped;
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
    return ImportEveryFrame(
        file, frames_, label,
        [this](const std::vector<std::vector<float>>& planar, uint64_t first, uint32_t n) {
            Take(planar, first, n);
        },
        &scanned_, error);
}

bool LevelScan::Run(FileChannels& file, const char* label, std::string* error) {
    return ImportEveryFrame(
        [&file](int64_t position, uint32_t n, std::vector<std::vector<float>>& planar) {
            return file.Import(position, n, planar);
        },
        frames_, label,
        [this](const std::vector<std::vector<float>>& planar, uint64_t first, uint32_t n) {
            Take(planar, first, n);
        },
        &scanned_, error);
}

std::vector<std::string> MeasuredChannelNames(const FileChannels& file,
                                              const std::optional<WaveFormat>& format) {
    const uint32_t channels = file.Channels();
    const ChannelPlan& plan = file.Plan();
    std::vector<std::string> names;
    if (plan.known && file.Missing() == 0 && format) names = LayoutWords(FileLayout(*format));
    if (!plan.known) names = LayoutWords(PresentedLayout(channels, format, false));
    if (names.size() == channels) return names;
    names.clear();
    for (uint32_t c = 0; c < channels; ++c) names.push_back("ch " + std::to_string(c + 1));
    return names;
}

}  // namespace wavhost
