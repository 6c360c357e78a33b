// The thread that carries out the transfers of overlapped handles, so that
// the caller of ReadFile goes on while the disk works, as overlapped I/O on
// the platform lets it.
#pragma once

#include <functional>

namespace win32k {

// Runs job on the I/O thread, after every job handed over before it. False
// when the job cannot be queued (no memory, no thread); it then never runs.
bool RunOnIoThread(std::function<void()> job);

}  // namespace win32k
