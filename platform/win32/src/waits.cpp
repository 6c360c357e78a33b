// Waiting for threads to end, and sleeping.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "handle_table.h"
#include "last_error.h"
#include "thread_object.h"

extern "C" {

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    using namespace win32k;
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Threads are the only waitable objects here.
    std::array<std::shared_ptr<ThreadObject>, MAXIMUM_WAIT_OBJECTS> threads;
    for (DWORD i = 0; i < count; ++i) {
        // Holds a reference for the whole wait, so a handle closed meanwhile does not free the
        // record. The same handle may appear twice and is then counted twice.
        threads[i] = Find<ThreadObject>(handles[i]);
        if (!threads[i]) {
            SetError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }

    // The lowest index of an ended thread for wait-any, as the platform
    // reports it; WAIT_OBJECT_0 once all ended for wait-all.
    auto satisfied = [&]() -> std::optional<DWORD> {
        DWORD ended = 0;
        for (DWORD i = 0; i < count; ++i) {
            // ended needs SignalMutex, which the condition holds whenever it calls this.
            if (!threads[i]->ended) continue;
            // If threads 1 and 3 have ended, the result is WAIT_OBJECT_0 + 1.
            if (!waitAll) return WAIT_OBJECT_0 + i;
            ++ended;
        }
        if (waitAll && ended == count) return WAIT_OBJECT_0;
        return std::nullopt;
    };

    std::unique_lock lock(SignalMutex());
    std::optional<DWORD> result;
    // INFINITE is the largest DWORD; as a plain count of milliseconds it would run out after about
    // 49 days.
    if (milliseconds == INFINITE) {
        SignalCondition().wait(lock, [&] { return (result = satisfied()).has_value(); });
    } else {
        // The predicate runs before any sleep, so 0 milliseconds just polls, and threads that have
        // already ended satisfy the wait at once.
        SignalCondition().wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [&] { return (result = satisfied()).has_value(); });
    }
    // Still empty only when the time ran out.
    return result.value_or(WAIT_TIMEOUT);
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // extern "C"
