// The engine behind the test hooks of the kernel stand-in, the codec manager
// stand-in and the host application: per kind of call, a count of calls and
// one call number armed to fail, taken by exactly one caller. While the hooks
// are off, the check that every hooked call makes costs one relaxed atomic
// load. Each layer keeps what its failure looks like in its own Fault record
// of atomics, and may arm further calls (ArmedCall) inside it.
//
// Each layer names its part alike: the public fault_injection.h declares
// enum class Call with kCallKinds and FailNthCall, StartCounting, CallCount
// and Reset; its private fault_gate.h holds the Fault record CallFault, the
// one FaultHooks object faultHooks, and the inline gates (InjectedFailure,
// and any other check X) that cost one load while off and call XSlow when
// on.
#pragma once

#include <atomic>
#include <cstdint>

namespace fault_hooks {

// A call number armed to take a fault once; 0 while disarmed.
class ArmedCall {
public:
    // The nth call after the first `counted` (1 = the next one); nth 0 disarms.
    void Arm(uint32_t counted, uint32_t nth) {
        at_.store(nth == 0 ? 0 : counted + nth, std::memory_order_release);
    }
    void Disarm() { at_.store(0, std::memory_order_relaxed); }

    // True, and disarmed, for the one caller whose call number is armed.
    bool Take(uint32_t number) {
        uint32_t at = at_.load(std::memory_order_acquire);
        if (at == 0 || at != number) return false;
        return at_.compare_exchange_strong(at, 0, std::memory_order_acq_rel);
    }

private:
    std::atomic<uint32_t> at_{0};
};

// Kind is an enum class of kKinds call kinds numbered from 0. The operations
// bear the names of the test hooks each layer offers on top of them.
template <typename Kind, uint32_t kKinds, typename Fault>
class CallFaults {
public:
    struct Entry {
        std::atomic<uint32_t> calls{0};
        ArmedCall fails;
        Fault fault;
    };

    bool Counting() const { return on_.load(std::memory_order_relaxed); }
    void StartCounting() { on_.store(true, std::memory_order_relaxed); }

    Entry& operator[](Kind kind) { return entries_[static_cast<uint32_t>(kind)]; }

    // Counts a call of that kind; its number, counted from 1.
    uint32_t CountCall(Kind kind) { return (*this)[kind].calls.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Counts a call of that kind; true when it is the one armed to fail.
    bool CallFails(Kind kind) { return (*this)[kind].fails.Take(CountCall(kind)); }

    // Arms the nth call of that kind from now (1 = the next one) at arm, its
    // entry's own or one in its Fault; nth 0 disarms. Starts counting.
    void ArmNthCall(Kind kind, ArmedCall& arm, uint32_t nth) {
        arm.Arm((*this)[kind].calls.load(std::memory_order_relaxed), nth);
        StartCounting();
    }
    void FailNthCall(Kind kind, uint32_t nth) { ArmNthCall(kind, (*this)[kind].fails, nth); }

    uint32_t CallCount(Kind kind) { return (*this)[kind].calls.load(std::memory_order_relaxed); }

    // Stops counting, zeroes the counts, disarms every failure and hands
    // each Fault to clear.
    template <typename ClearFault>
    void Reset(ClearFault clear) {
        on_.store(false, std::memory_order_relaxed);
        for (Entry& entry : entries_) {
            entry.fails.Disarm();
            entry.calls.store(0, std::memory_order_relaxed);
            clear(entry.fault);
        }
    }

private:
    Entry entries_[kKinds];
    std::atomic<bool> on_{false};
};

}  // namespace fault_hooks
