// Ctrl-C as a request: while an InterruptScope lives, SIGINT sets a flag that
// long work polls, so that it can finish what it wrote and stop cleanly.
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
    struct sigaction previous_ {};
};

// True once SIGINT arrived inside a scope.
bool Interrupted();

}  // namespace wavhost
