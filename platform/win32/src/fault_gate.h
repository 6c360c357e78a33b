// The check that every fault-injectable call makes first. While the test
// hooks are off it costs one relaxed atomic load.
#pragma once

#include <atomic>

#include "fault_hooks/call_faults.h"
#include "last_error.h"
#include "win32/fault_injection.h"

#pragma GCC visibility push(hidden)

namespace win32k {

// What the armed call of a kind does, and the call armed to come back short.
struct CallFault {
    std::atomic<DWORD> error{ERROR_SUCCESS};
    // The call armed to end the process.
    fault_hooks::ArmedCall exits;
    std::atomic<int> exitStatus{0};
    fault_hooks::ArmedCall shortens;
    std::atomic<DWORD> shortTo{0};
};

using FaultHooks = fault_hooks::CallFaults<win32_fault::Call, win32_fault::kCallKinds, CallFault>;
extern FaultHooks faultHooks;

// Counts the call and ends the process if it is the one armed to; true with
// *error set when it is the one armed to fail.
bool InjectedFailureSlow(win32_fault::Call call, DWORD* error);
bool ShortenIfArmedSlow(win32_fault::Call call, DWORD* count, bool unbuffered);
bool DirectIoRefusedSlow();

// True when this call must fail; the last error is then already set.
inline bool InjectedFailure(win32_fault::Call call) {
    if (!faultHooks.Counting()) [[likely]]
        return false;
    DWORD error = ERROR_SUCCESS;
    if (!InjectedFailureSlow(call, &error)) return false;
    SetError(error);
    return true;
}

// Lowers *count when this call, already counted, is the one armed to come
// back short.
inline void ShortenIfArmed(win32_fault::Call call, DWORD* count, bool unbuffered) {
    if (!faultHooks.Counting()) [[likely]]
        return;
    ShortenIfArmedSlow(call, count, unbuffered);
}

inline bool DirectIoRefused() { return faultHooks.Counting() && DirectIoRefusedSlow(); }

}  // namespace win32k

#pragma GCC visibility pop
