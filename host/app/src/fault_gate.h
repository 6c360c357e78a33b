// The check every fault-injectable suite entry makes first. While the test
// hooks are off it costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>

#include "fault_hooks/call_faults.h"
#include "host_app/fault_injection.h"
#include "host_app/host.h"

namespace host_app {

// The status the armed call of an entry fails with.
struct EntryFault {
    std::atomic<int32_t> status{kSuiteOutOfMemory};
};

using FaultHooks = fault_hooks::CallFaults<host_fault::Entry, host_fault::kEntryKinds, EntryFault>;
extern FaultHooks faultHooks;

// Counts the call; true with *status set when this call must fail.
bool FaultFiresSlow(host_fault::Entry entry, int32_t* status);
bool EvictingEverythingSlow();

inline bool InjectedFailure(host_fault::Entry entry, int32_t* status) {
    if (!faultHooks.On()) [[likely]]
        return false;
    return FaultFiresSlow(entry, status);
}

inline bool EvictingEverything() { return faultHooks.On() && EvictingEverythingSlow(); }

}  // namespace host_app
