/*
 * Records stop signals in two flags that the handler sets and long work polls; a scope installs
 * the handler and restores the previous actions at its end.
 */
#include "interrupt.h"

#include <cstddef>
#include <iterator>

namespace wavhost {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t interrupts = 0;

void OnInterrupt(int signal) {
    // Keeps the first signal; later ones only raise the count.
    if (interrupted == 0) interrupted = signal;
    interrupts = interrupts + 1;
}

}  // namespace

InterruptScope::InterruptScope() {
    // Only the flag is cleared; the count runs on across scopes.
    interrupted = 0;
    // Without SA_RESTART, a blocked read returns EINTR, so its caller can poll the flag.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &previous_[i]);
        // A kill or hang-up the caller ignores (nohup) stays ignored.
        if (kSignals[i] != SIGINT && previous_[i].sa_handler == SIG_IGN)
            sigaction(kSignals[i], &previous_[i], nullptr);
    }
}

InterruptScope::~InterruptScope() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

bool Interrupted() { return interrupted != 0; }

int InterruptSignal() { return interrupted; }

int InterruptCount() { return interrupts; }

}  // namespace wavhost
