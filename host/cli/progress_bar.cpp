#include "progress_bar.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

namespace wavhost {
namespace {

constexpr int kBarWidth = 40;
// Redrawing more often than this only costs terminal time.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// The one line a bar draws on: a bar made while another holds it stays
// hidden, so the bars of the files of a collection, measured on several
// threads, leave the line to the collection's own.
std::atomic<bool> lineTaken{false};

bool TakeLine() {
    bool expected = false;
    return lineTaken.compare_exchange_strong(expected, true);
}

}  // namespace

ProgressBar::ProgressBar(std::string label, uint64_t total, uint64_t shownFrom)
    : label_(std::move(label)),
      total_(total),
      shown_(isatty(STDERR_FILENO) && total >= shownFrom && TakeLine()) {}

ProgressBar::~ProgressBar() {
    if (!shown_) return;
    lineTaken = false;
    if (lastPercent_ < 0) return;
    std::fprintf(stderr, "\r%*s\r", int(label_.size()) + kBarWidth + 72, "");
    std::fflush(stderr);
}

void ProgressBar::ShowRate(std::string unit) { rateUnit_ = std::move(unit); }

void ProgressBar::Update(uint64_t done) {
    if (!shown_) return;
    const int percent = total_ == 0 ? 100 : int(done * 100 / total_);
    const auto now = std::chrono::steady_clock::now();
    // Reaching 100 ignores the interval, so a fast finish is not left showing an older percentage.
    if (percent == lastPercent_ || (now - lastDraw_ < kRedrawInterval && percent != 100)) return;
    lastPercent_ = percent;
    lastDraw_ = now;
    Draw(done);
}

void ProgressBar::Draw(uint64_t done) {
    const int filled = total_ == 0 ? kBarWidth : int(done * kBarWidth / total_);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%% %llu/%llu", label_.c_str(), bar, lastPercent_,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
    const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
    if (!rateUnit_.empty() && done > 0 && seconds > 0) {
        const double rate = double(done) / seconds;
        const auto left = uint64_t(double(total_ - done) / rate + 0.5);
        std::fprintf(stderr, ", %.0f %s/s, %llu:%02llu left  ", rate, rateUnit_.c_str(),
                     static_cast<unsigned long long>(left / 60), static_cast<unsigned long long>(left % 60));
    }
    std::fflush(stderr);
}

}  // namespace wavhost
