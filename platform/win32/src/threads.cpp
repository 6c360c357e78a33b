// Threads that can start suspended, with priorities kept as set.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "fault_gate.h"
#include "handle_table.h"
#include "last_error.h"
#include "thread_object.h"

namespace win32k {

std::mutex& SignalMutex() {
    // Never destroyed: threads may end after main has returned.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Goes with SignalMutex: ended is set and tested under that mutex, so a waiter cannot miss the
// notification between its test and its sleep.
std::condition_variable& SignalCondition() {
    static auto* condition = new std::condition_variable;
    return *condition;
}

namespace {

// The two extremes stand apart from the range LOWEST to HIGHEST (-2 to 2), so a value such as 3 is
// refused.
bool IsValidPriority(int32_t priority) {
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Nice value for a priority, relative to the nice the thread started with.
int NiceFor(int32_t priority, int baseNice) {
    // Nice runs opposite to priority: 2 gives -10 and -2 gives +10. The clamp keeps the sum in the
    // range Linux accepts, so an idle thread that started at nice 10 gets 19, not 29.
    int offset = 0;
    if (priority == THREAD_PRIORITY_IDLE)
        offset = 19;
    else if (priority == THREAD_PRIORITY_TIME_CRITICAL)
        offset = -20;
    else
        offset = -5 * priority;
    return std::clamp(baseNice + offset, -20, 19);
}

// Best effort: raising a thread above its start needs a privilege that the
// process may lack, and the priority the caller set is kept either way.
void ApplyPriority(const ThreadObject& thread) {
    // Must stay ahead of the call: setpriority takes an id of 0 as the caller itself, so the wrong
    // thread would change. The caller holds thread.mutex.
    if (thread.tid == 0) return;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread.tid), NiceFor(thread.priority, thread.baseNice));
}

// Runs on the new thread: takes over its reference to the record, waits until it is resumed, runs
// the start routine and then announces the end. The record's mutex and SignalMutex are taken one
// after the other, never nested.
void* ThreadMain(void* argument) {
    std::shared_ptr<ThreadObject> self;
    {
        std::unique_ptr<std::shared_ptr<ThreadObject>> handoff(
            static_cast<std::shared_ptr<ThreadObject>*>(argument));
        // Moves the reference out; the heap cell that carried it is freed at the end of this
        // block.
        self = std::move(*handoff);
    }
    {
        std::unique_lock lock(self->mutex);
        self->resumed.wait(lock, [&] { return self->suspended == 0; });
        self->tid = ::gettid();
        // -1 is a valid nice value as well as the error return, so only errno, cleared first,
        // tells them apart.
        errno = 0;
        int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self->tid));
        self->baseNice = errno == 0 ? nice : 0;
        // Catches up on a priority set before the thread had an id. NORMAL has offset 0 and needs
        // no call.
        if (self->priority != THREAD_PRIORITY_NORMAL) ApplyPriority(*self);
    }
    self->start(self->parameter);
    {
        std::lock_guard lock(self->mutex);
        // From here on SetThreadPriority only stores its value.
        self->tid = 0;
    }
    {
        std::lock_guard lock(SignalMutex());
        self->ended = true;
    }
    // Wakes all waiters, since they share one condition and a single wakeup could reach one that
    // waits for other threads.
    SignalCondition().notify_all();
    // Dropping self here frees the thread's record once its handle is closed.
    return nullptr;
}

// Ids count 4, 8, 12 and so on; they are unrelated to the Linux id kept in tid.
std::atomic<DWORD> g_nextThreadId{4};

HANDLE FailThread(DWORD error) {
    SetError(error);
    return nullptr;
}

}  // namespace
}  // namespace win32k

extern "C" {

HANDLE WINAPI CreateThread(SECURITY_ATTRIBUTES* /*security*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           void* parameter, DWORD flags, DWORD* threadId) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::CreateThread)) return nullptr;
    if (start == nullptr) return FailThread(ERROR_INVALID_PARAMETER);

    std::shared_ptr<ThreadObject> thread;
    std::unique_ptr<std::shared_ptr<ThreadObject>> handoff;
    try {
        thread = std::make_shared<ThreadObject>(start, parameter, (flags & CREATE_SUSPENDED) != 0 ? 1 : 0);
        // A second reference for the new thread, so that the record outlives a handle closed while
        // the thread still runs.
        handoff = std::make_unique<std::shared_ptr<ThreadObject>>(thread);
    } catch (const std::bad_alloc&) {
        return FailThread(ERROR_NOT_ENOUGH_MEMORY);
    }
    // Inserted before the thread exists: if this fails, no start routine has run and there is
    // nothing to stop.
    HANDLE handle = InsertHandle(thread);
    if (handle == nullptr) return FailThread(ERROR_NOT_ENOUGH_MEMORY);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached: the record, not a join, tells waiters that the thread ended.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        long page = ::sysconf(_SC_PAGESIZE);
        // Rounds up to whole pages: with 4096-byte pages, 70000 becomes 18 pages, 73728 bytes. The
        // minimum is applied afterwards, since pthread_attr_setstacksize rejects smaller sizes. A
        // size of 0 keeps the default.
        size_t rounded = (stackSize + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, std::max<size_t>(rounded, PTHREAD_STACK_MIN));
    }
    pthread_t posixThread;
    int error = pthread_create(&posixThread, &attributes, ThreadMain, handoff.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // Undoes the insertion; handoff still owns its reference here and frees it on return.
        RemoveHandle(handle, KindBit(ObjectKind::Thread));
        return FailThread(ERROR_NOT_ENOUGH_MEMORY);
    }
    handoff.release();  // now owned by the new thread
    if (threadId != nullptr) *threadId = g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
    return handle;
}

DWORD WINAPI ResumeThread(HANDLE handle) {
    using namespace win32k;
    std::shared_ptr<ThreadObject> thread = FindOrFail<ThreadObject>(handle);
    if (!thread) return static_cast<DWORD>(-1);
    std::lock_guard lock(thread->mutex);
    DWORD previous = thread->suspended;
    // The test for 0 keeps the count from wrapping when the thread is not suspended. Only the step
    // from 1 to 0 wakes it, and one notification is enough because ThreadMain is the only waiter
    // on resumed.
    if (previous > 0 && --thread->suspended == 0) thread->resumed.notify_one();
    return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE handle, int32_t priority) {
    using namespace win32k;
    std::shared_ptr<ThreadObject> thread = FindOrFail<ThreadObject>(handle);
    if (!thread) return FALSE;
    if (!IsValidPriority(priority)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(thread->mutex);
    thread->priority = priority;
    ApplyPriority(*thread);
    return TRUE;
}

int32_t WINAPI GetThreadPriority(HANDLE handle) {
    using namespace win32k;
    std::shared_ptr<ThreadObject> thread = FindOrFail<ThreadObject>(handle);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard lock(thread->mutex);
    // The value last set, not the nice value in effect, which may differ when setpriority was
    // refused.
    return thread->priority;
}

}  // extern "C"
