// Ctrl-C as a request: while an InterruptScope lives, SIGINT sets a flag that
// long work polls, so that it can finish what it wrote and stop cleanly.
// SIGTERM and SIGHUP (a kill, a closed terminal) stop it the same way, so
// that no temporary file outlives the process.
#pragma once

#include <signal.h>

namespace wavhost {

class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();  // the previous handling comes back
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previous_[3]{};  // of SIGINT, SIGTERM, SIGHUP
};

// True once one of those signals arrived inside a scope.
bool Interrupted();

// Which one arrived first; 0 when none did.
int InterruptSignal();

// How many arrived in all, so that work begun after a first Ctrl-C (writing
// out what was kept) can still be stopped by the next.
int InterruptCount();

}  // namespace wavhost
