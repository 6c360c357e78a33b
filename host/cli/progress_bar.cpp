/*
 * Update turns a count of finished work into a percentage and redraws the line only when that
 * changes and enough time has passed. The destructor wipes the line, so later messages start on a
 * clean one.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace wavhost {
namespace {

constexpr int kBarWidth = 40;
// Redrawing more often than this only costs terminal time.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::string label, uint64_t total, uint64_t shownFrom)
    : label_(std::move(label)), total_(total), shown_(isatty(STDERR_FILENO) && total >= shownFrom) {}

ProgressBar::~ProgressBar() {
    if (!shown_ || lastPercent_ < 0) return;
    // Overwrites the label plus 72 columns with spaces, then returns the cursor to the line's
    // start.
    std::fprintf(stderr, "\r%*s\r", int(label_.size()) + kBarWidth + 32, "");
    std::fflush(stderr);
}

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
    std::fflush(stderr);
}

}  // namespace wavhost
