// Waiting for a state another thread brings about.
#pragma once

#include <chrono>
#include <thread>

namespace wave_test {

// Polls condition until it holds; false when it still does not after the
// limit, which only keeps a broken build from hanging and measures nothing.
template <class Condition>
bool Eventually(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace wave_test
