// The check every codec-manager entry makes first, and the count of open
// streams. While the test hooks are off the check costs one relaxed atomic
// load.
#pragma once

#include <atomic>

#include "acm/fault_injection.h"
#include "fault_hooks/call_faults.h"

#pragma GCC visibility push(hidden)

namespace acm {

// The result the armed call of a kind returns.
struct CallFault {
    std::atomic<MMRESULT> result{MMSYSERR_NOERROR};
};

using FaultHooks = fault_hooks::CallFaults<acm_fault::Call, acm_fault::kCallKinds, CallFault>;
extern FaultHooks faultHooks;
extern std::atomic<uint32_t> openStreams;
// AnswerPartBlocks.
extern std::atomic<bool> partBlockAnswers;

// Counts the call; true with *result set when this call must fail.
bool InjectedFailureSlow(acm_fault::Call call, MMRESULT* result);

inline bool InjectedFailure(acm_fault::Call call, MMRESULT* result) {
    if (!faultHooks.Counting()) [[likely]]
        return false;
    return InjectedFailureSlow(call, result);
}

inline void StreamOpened() { openStreams.fetch_add(1, std::memory_order_relaxed); }
inline void StreamClosed() { openStreams.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace acm

#pragma GCC visibility pop
