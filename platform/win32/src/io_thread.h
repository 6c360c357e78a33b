// The threads that carry out the transfers of overlapped handles, so that
// the caller of ReadFile goes on while the disk works, as overlapped I/O on
// the platform lets it. Several transfers are in flight at once, as the
// platform's are: a fast disk delivers far more with a few requests queued
// than with one at a time.
#pragma once

#include <functional>

namespace win32k {

// Transfers a process has in flight at most; the rest wait their turn.
inline constexpr int kIoThreads = 4;

// Runs job on an I/O thread. Jobs start in the order they were handed over,
// but up to kIoThreads run at once and finish in any order. False when the
// job cannot be queued (no memory, no thread); it then never runs.
bool RunOnIoThread(std::function<void()> job);

}  // namespace win32k
