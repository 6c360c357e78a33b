// The check every fault-injectable suite entry makes first. While the test
// hooks are off it costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>

#include "fault_hooks/call_faults.h"
#include "host_app/fault_injection.h"
#include "host_app/host.h"

#pragma GCC visibility push(hidden)

namespace host_app {

// The status the armed call of an entry fails with.
struct CallFault {
    std::atomic<int32_t> status{kSuiteOutOfMemory};
};

using FaultHooks = fault_hooks::CallFaults<host_fault::Call, host_fault::kCallKinds, CallFault>;
extern FaultHooks faultHooks;

// Counts the call; true with *status set when this call must fail.
bool InjectedFailureSlow(host_fault::Call call, int32_t* status);
bool EvictingEverythingSlow();

inline bool InjectedFailure(host_fault::Call call, int32_t* status) {
    if (!faultHooks.Counting()) [[likely]]
        return false;
    return InjectedFailureSlow(call, status);
}

inline bool EvictingEverything() { return faultHooks.Counting() && EvictingEverythingSlow(); }

}  // namespace host_app

#pragma GCC visibility pop
