// A progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wavhost {

class ProgressBar {
public:
    // Shown when stderr is a TTY, the work is long enough to watch and no
    // other bar is shown.
    ProgressBar(std::string label, uint64_t total, uint64_t shownFrom);
    ~ProgressBar();  // clears the bar's line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(uint64_t done);
    // Adds the rate of work done, in units a second ("files"), and the time
    // left at that rate, for work of many short items.
    void ShowRate(std::string unit);

private:
    void Draw(uint64_t done);

    std::string label_;
    uint64_t total_;
    bool shown_;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::string rateUnit_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace wavhost
