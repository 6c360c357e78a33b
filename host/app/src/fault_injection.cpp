/*
 * Lets tests make a chosen call of a suite entry fail with a chosen status, or force cache
 * eviction, through shared atomics that the suite functions consult only while counting is on.
 */
#include "host_app/fault_injection.h"

#include "fault_gate.h"
#include "host_app/host.h"

namespace host_app {

// Constant initialization makes the hooks usable before any dynamic initializer runs.
constinit FaultHooks faultHooks;

namespace {

std::atomic<bool> evictEverything{false};

}  // namespace

bool InjectedFailureSlow(host_fault::Call call, int32_t* status) {
    if (!faultHooks.CallFails(call)) return false;
    *status = faultHooks[call].fault.status.load(std::memory_order_relaxed);
    return true;
}

bool EvictingEverythingSlow() { return evictEverything.load(std::memory_order_relaxed); }

}  // namespace host_app

namespace host_fault {

using host_app::faultHooks;

void FailNthCall(Call call, uint32_t nth, int32_t status) {
    // A suite failure is negative; anything else would read as success.
    faultHooks[call].fault.status.store(status < 0 ? status : host_app::kSuiteOutOfMemory,
                                        std::memory_order_relaxed);
    // Armed last, when the status is already in place for the call that will fail.
    faultHooks.FailNthCall(call, nth);
}

void StartCounting() { faultHooks.StartCounting(); }

uint32_t CallCount(Call call) { return faultHooks.CallCount(call); }

void EvictEverything(bool on) {
    host_app::evictEverything.store(on, std::memory_order_relaxed);
    // EvictingEverything looks at the flag only while counting is on, so setting the flag alone
    // would have no effect.
    faultHooks.StartCounting();
}

void Reset() {
    host_app::evictEverything.store(false, std::memory_order_relaxed);
    faultHooks.Reset([](host_app::CallFault& fault) {
        fault.status.store(host_app::kSuiteOutOfMemory, std::memory_order_relaxed);
    });
}

}  // namespace host_fault
