// Threads: suspended start, resume counts, priorities, waits on their end.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::Handle;

// A thread routine that waits until the test opens its gate, then records
// that it ran and the nice value it ran at.
struct Gate {
    // Atomic because the test's thread and the started thread both touch these fields without a
    // lock.
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
    std::atomic<int> nice{0};
    // Set last, so whoever sees it true also sees the final runs and nice.
    std::atomic<bool> done{false};
};

DWORD WINAPI PassGate(void* parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    while (!gate->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // On Linux the nice value belongs to the single thread, so the thread's own id is asked for,
    // not the process's.
    gate->nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    gate->runs.fetch_add(1);
    gate->done = true;
    return 0;
}

// The thread keeps a pointer to the gate, and the returned Handle closes without waiting. The
// caller must therefore see the thread finish before the gate goes out of scope.
Handle Start(Gate& gate, DWORD flags = 0, DWORD* id = nullptr) {
    return Handle(CreateThread(nullptr, 0, PassGate, &gate, flags, id));
}

DWORD WaitOne(const Handle& thread, DWORD milliseconds) {
    HANDLE raw = thread.get();
    return WaitForMultipleObjects(1, &raw, FALSE, milliseconds);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
    Gate gate;
    // The gate is open from the start, so only the suspension can hold the thread back.
    gate.open = true;
    Handle thread = Start(gate, CREATE_SUSPENDED);
    ASSERT_TRUE(thread.valid());
    EXPECT_EQ(WaitOne(thread, 50), WAIT_TIMEOUT);
    EXPECT_EQ(gate.runs.load(), 0);
    // ResumeThread returns the suspend count from before the call: 1 here, and 0 once the thread
    // is no longer suspended.
    EXPECT_EQ(ResumeThread(thread.get()), 1u);
    ASSERT_EQ(WaitOne(thread, win32_test::kLivenessBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(gate.runs.load(), 1);
    // Neither a running nor an ended thread is suspended.
    EXPECT_EQ(ResumeThread(thread.get()), 0u);
}

TEST(Thread, ResumeOfARunningThreadReturnsZero) {
    Gate gate;
    DWORD firstId = 0;
    DWORD secondId = 0;
    // This gate stays shut until after the ResumeThread check, which keeps the thread running and
    // its id in use while the second id is compared.
    Handle thread = Start(gate, 0, &firstId);
    Gate other;
    other.open = true;
    Handle second = Start(other, 0, &secondId);
    EXPECT_EQ(ResumeThread(thread.get()), 0u);
    EXPECT_NE(firstId, 0u);
    EXPECT_NE(firstId, secondId);
    gate.open = true;
    EXPECT_EQ(WaitOne(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOne(second, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Thread, PriorityIsKeptAndLowersTheLinuxThread) {
    Gate gate;
    gate.open = true;
    // Suspended, so that the priority is in place before the routine reads its nice value.
    Handle thread = Start(gate, CREATE_SUSPENDED);
    EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_NORMAL);
    ASSERT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_BELOW_NORMAL);
    // A refused value must leave the earlier priority as it was, which the read after it confirms.
    EXPECT_FALSE(SetThreadPriority(thread.get(), 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_BELOW_NORMAL);

    // A new thread inherits its creator's nice value, so that is the baseline; a larger nice value
    // means a lower priority.
    const int creatorNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_EQ(ResumeThread(thread.get()), 1u);
    ASSERT_EQ(WaitOne(thread, INFINITE), WAIT_OBJECT_0);
    // Lowering needs no privilege, so it always reaches the thread.
    EXPECT_GT(gate.nice.load(), creatorNice);

    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetThreadPriority(nullptr, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct WaitCase {
    const char* name;
    // For example, 0b110 means threads 1 and 2 have ended; a wait for any of them then reports the
    // lower index, WAIT_OBJECT_0 + 1.
    unsigned ended;  // bit i: thread i has ended before the wait
    BOOL waitAll;
    DWORD result;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, ReportsWhichThreadsEnded) {
    const WaitCase& c = GetParam();
    constexpr int kThreads = 3;
    Gate gates[kThreads];
    Handle threads[kThreads];
    HANDLE raw[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = Start(gates[i]);
        ASSERT_TRUE(threads[i].valid());
        raw[i] = threads[i].get();
    }
    for (int i = 0; i < kThreads; ++i) {
        if ((c.ended & (1u << i)) == 0) continue;
        gates[i].open = true;
        // Waiting for each chosen thread here makes sure it has really ended before the call under
        // test, so the result does not hang on timing.
        ASSERT_EQ(WaitOne(threads[i], INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForMultipleObjects(kThreads, raw, c.waitAll, 20), c.result);
    // Releases the threads still waiting; they must end before the gates on this stack go away.
    for (Gate& gate : gates) gate.open = true;
    EXPECT_EQ(WaitForMultipleObjects(kThreads, raw, TRUE, INFINITE), WAIT_OBJECT_0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitTest,
                         ::testing::Values(WaitCase{"AnyNoneEnded", 0b000, FALSE, WAIT_TIMEOUT},
                                           WaitCase{"AnyMiddleEnded", 0b010, FALSE, WAIT_OBJECT_0 + 1},
                                           WaitCase{"AnyLowestOfTwo", 0b110, FALSE, WAIT_OBJECT_0 + 1},
                                           WaitCase{"AnyLast", 0b100, FALSE, WAIT_OBJECT_0 + 2},
                                           WaitCase{"AllButOne", 0b011, TRUE, WAIT_TIMEOUT},
                                           WaitCase{"AllEnded", 0b111, TRUE, WAIT_OBJECT_0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Wait, RefusesBadArguments) {
    Gate gate;
    gate.open = true;
    Handle thread = Start(gate);
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    HANDLE closed = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    CloseHandle(closed);
    struct {
        const char* name;
        HANDLE second;  // waited for together with the thread
        DWORD error;
    } cases[] = {{"Null", nullptr, ERROR_INVALID_HANDLE},
                 {"ClosedHandle", closed, ERROR_INVALID_HANDLE},
                 {"NotWaitable", port.get(), ERROR_INVALID_HANDLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The thread comes first and may already have ended, yet the bad second entry must fail
        // the whole call.
        HANDLE handles[2] = {thread.get(), c.second};
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    HANDLE one = thread.get();
    EXPECT_EQ(WaitForMultipleObjects(0, &one, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitOne(thread, INFINITE), WAIT_OBJECT_0);
}

TEST(Thread, ClosingTheHandleDoesNotStopTheThread) {
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, PassGate, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(CloseHandle(thread));
    // Opened only after the close, so the thread was certainly still running when its handle went
    // away.
    gate.open = true;
    // No handle is left to wait on; the thread reports through the gate.
    while (!gate.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gate.runs.load(), 1);
    EXPECT_FALSE(CloseHandle(thread));
}

TEST(Thread, StackSizeIsHonouredAndStartRoutineIsRequired) {
    Gate gate;
    gate.open = true;
    // Smaller than the system's minimum: rounded up, not refused.
    Handle thread(CreateThread(nullptr, 1000, PassGate, &gate, 0, nullptr));
    ASSERT_TRUE(thread.valid());
    EXPECT_EQ(WaitOne(thread, INFINITE), WAIT_OBJECT_0);
    // A missing start routine is reported by null, not by INVALID_HANDLE_VALUE.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Reads the error before storing its own, so the value reported is the one the thread started
// with.
DWORD WINAPI ReportLastError(void* parameter) {
    *static_cast<DWORD*>(parameter) = GetLastError();
    SetLastError(ERROR_DISK_FULL);
    return 0;
}

TEST(Thread, LastErrorBelongsToEachThread) {
    // Set before the thread exists: a shared or inherited error would show up in seen, and the
    // thread's ERROR_DISK_FULL would show up here afterwards.
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seen = 0xDEAD;
    Handle thread(CreateThread(nullptr, 0, ReportLastError, &seen, 0, nullptr));
    ASSERT_EQ(WaitOne(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Sleep, WaitsAtLeastTheTimeAsked) {
    // The steady clock is not moved by changes to the system time. Only the lower bound is
    // checked, as a busy machine may wake the thread late.
    auto before = std::chrono::steady_clock::now();
    Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}

}  // namespace
