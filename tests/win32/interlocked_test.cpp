// Interlocked counters: the platform's return conventions, and atomicity
// under contention.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "win32/kernel.h"

namespace {

// Checks the interlocked calls in two ways. A table runs a single call per case on one thread and
// compares both the returned value and the value left in the target. Then four threads share one
// array of counters, and the final totals show whether an update was lost; they are read only
// after all the threads have ended.
enum class Op { Increment, Decrement, Exchange, CompareExchange };

struct InterlockedCase {
    const char* name;
    Op op;
    LONG initial;
    LONG value;      // Exchange: the new value; CompareExchange: the exchange
    LONG comparand;  // CompareExchange only
    // The return value is kept apart from the value left behind because they can differ:
    // exchanging 5 for 9 returns 5 and leaves 9.
    LONG result;
    LONG after;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const InterlockedCase& c, std::ostream* os) { *os << c.name; }

class InterlockedTest : public ::testing::TestWithParam<InterlockedCase> {};

TEST_P(InterlockedTest, ReturnsAsThePlatformDoes) {
    const InterlockedCase& c = GetParam();
    LONG volatile target = c.initial;
    LONG result = 0;
    switch (c.op) {
        case Op::Increment: result = InterlockedIncrement(&target); break;
        case Op::Decrement: result = InterlockedDecrement(&target); break;
        case Op::Exchange: result = InterlockedExchange(&target, c.value); break;
        case Op::CompareExchange: result = InterlockedCompareExchange(&target, c.value, c.comparand); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(target, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterlockedTest,
    ::testing::Values(InterlockedCase{"IncrementGivesTheNewValue", Op::Increment, 0, 0, 0, 1, 1},
                      InterlockedCase{"IncrementWrapsAtTheTop", Op::Increment, INT32_MAX, 0, 0, INT32_MIN,
                                      INT32_MIN},
                      InterlockedCase{"DecrementToZero", Op::Decrement, 1, 0, 0, 0, 0},
                      InterlockedCase{"DecrementBelowZero", Op::Decrement, 0, 0, 0, -1, -1},
                      InterlockedCase{"ExchangeGivesTheEarlierValue", Op::Exchange, 5, 9, 0, 5, 9},
                      InterlockedCase{"CompareExchangeWhenEqual", Op::CompareExchange, 5, 9, 5, 5, 9},
                      InterlockedCase{"CompareExchangeWhenDifferent", Op::CompareExchange, 5, 9, 4, 5, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Four threads of 20000 rounds reach 80000, well inside the range of a LONG.
constexpr int kRounds = 20000;

DWORD WINAPI CountUpAndDown(void* parameter) {
    auto* counters = static_cast<LONG volatile*>(parameter);
    for (int i = 0; i < kRounds; ++i) {
        InterlockedIncrement(&counters[0]);
        InterlockedDecrement(&counters[1]);
        // A spin lock of compare-exchange guarding a plain increment.
        while (InterlockedCompareExchange(&counters[2], 1, 0) != 0) {
        }
        // A separate read and write, which would lose counts if two threads got past the
        // compare-exchange together.
        counters[3] = counters[3] + 1;
        // Storing 0 opens the lock again, and must come after the increment it guards.
        InterlockedExchange(&counters[2], 0);
    }
    return 0;
}

TEST(Interlocked, NoUpdateIsLostUnderContention) {
    constexpr int kThreads = 4;
    LONG volatile counters[4] = {0, 0, 0, 0};
    HANDLE threads[kThreads];
    for (HANDLE& thread : threads) {
        // CreateThread takes a plain void*, so volatile is cast away here and restored in the
        // routine.
        thread = CreateThread(nullptr, 0, CountUpAndDown, const_cast<LONG*>(counters), 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_EQ(counters[0], kThreads * kRounds);
    EXPECT_EQ(counters[1], -kThreads * kRounds);
    EXPECT_EQ(counters[3], kThreads * kRounds);
}

}  // namespace
