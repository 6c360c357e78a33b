// The check every codec-manager entry makes first, and the count of open
// streams.
// While the test hooks are off the check costs one relaxed atomic load.
#pragma once

#include <atomic>

#include "acm/fault_injection.h"
#include "fault_hooks/call_faults.h"

#pragma GCC visibility push(hidden)

namespace acm_fault_gate {

// The result the armed call of a kind returns.
struct CallFault {
    std::atomic<MMRESULT> result{MMSYSERR_NOERROR};
};

using FaultHooks = fault_hooks::CallFaults<acm_fault::Call, acm_fault::kCallKinds, CallFault>;
extern FaultHooks hooks;
extern std::atomic<uint32_t> openStreams;

// Counts the call; the armed result when this call must fail, else
// MMSYSERR_NOERROR.
MMRESULT FiresSlow(acm_fault::Call call);

inline MMRESULT Injected(acm_fault::Call call) {
    if (!hooks.On()) [[likely]]
        return MMSYSERR_NOERROR;
    return FiresSlow(call);
}

inline void StreamOpened() { openStreams.fetch_add(1, std::memory_order_relaxed); }
inline void StreamClosed() { openStreams.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace acm_fault_gate

#pragma GCC visibility pop
