// The check every fault-injectable suite entry makes first. While the test
// hooks are off it costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>

#include "host_app/fault_injection.h"

namespace host_app {

extern std::atomic<bool> faultHooksOn;

// Counts the call; true with *status set when this call must fail.
bool FaultFiresSlow(host_fault::Entry entry, int32_t* status);
bool EvictingEverythingSlow();

inline bool InjectedFailure(host_fault::Entry entry, int32_t* status) {
    if (!faultHooksOn.load(std::memory_order_relaxed)) [[likely]]
        return false;
    return FaultFiresSlow(entry, status);
}

inline bool EvictingEverything() {
    return faultHooksOn.load(std::memory_order_relaxed) && EvictingEverythingSlow();
}

}  // namespace host_app
