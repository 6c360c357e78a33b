// A thread created through CreateThread: its start routine, suspend count and
// priority, and whether it has ended, which is what waits on it observe.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>

#include "handle_table.h"

namespace win32k {

// Every waitable object reports its end through this one mutex and
// condition. Waits are few and short-lived here, and one condition lets a
// wait cover any set of objects.
std::mutex& SignalMutex();
std::condition_variable& SignalCondition();

class ThreadObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::Thread;

    ThreadObject(LPTHREAD_START_ROUTINE startRoutine, void* startParameter, DWORD suspendCount)
        : KernelObject(kKind), start(startRoutine), parameter(startParameter), suspended(suspendCount) {}

    const LPTHREAD_START_ROUTINE start;
    void* const parameter;

    // Guards suspended, priority, tid and baseNice.
    std::mutex mutex;
    std::condition_variable resumed;
    DWORD suspended;
    int32_t priority = THREAD_PRIORITY_NORMAL;
    // The Linux thread id while the start routine runs, else 0; priorities
    // are applied to it only then, so they never reach a reused id.
    pid_t tid = 0;
    int baseNice = 0;

    // Guarded by SignalMutex().
    bool ended = false;
};

}  // namespace win32k
