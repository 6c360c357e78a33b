// The check every codec-manager entry makes first, and the count of open
// streams.
// While the test hooks are off the check costs one relaxed atomic load.
#pragma once

#include <atomic>

#include "acm/fault_injection.h"

#pragma GCC visibility push(hidden)

namespace acm_fault_gate {

extern std::atomic<bool> hooksOn;
extern std::atomic<uint32_t> openStreams;

// Counts the call; the armed result when this call must fail, else
// MMSYSERR_NOERROR.
MMRESULT FiresSlow(acm_fault::Call call);

inline MMRESULT Injected(acm_fault::Call call) {
    if (!hooksOn.load(std::memory_order_relaxed)) [[likely]]
        return MMSYSERR_NOERROR;
    return FiresSlow(call);
}

inline void StreamOpened() { openStreams.fetch_add(1, std::memory_order_relaxed); }
inline void StreamClosed() { openStreams.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace acm_fault_gate

#pragma GCC visibility pop

