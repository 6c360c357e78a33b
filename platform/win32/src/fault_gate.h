// The check that every fault-injectable call makes first. While the test
// hooks are off it costs one relaxed atomic load.
#pragma once

#include <atomic>

#include "fault_hooks/call_faults.h"
#include "last_error.h"
#include "win32/fault_injection.h"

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
extern FaultHooks g_faultHooks;

// Counts the call and reports whether it is the one armed to fail; sets
// *error to the armed error when it is.
bool FaultFires(win32_fault::Call call, DWORD* error);
bool DirectIoRefusedSlow();
bool ShortenedSlow(win32_fault::Call call, DWORD* count, bool unbuffered);

// True when this call must fail; the last error is then already set.
inline bool InjectedFailure(win32_fault::Call call) {
    if (!g_faultHooks.On()) [[likely]]
        return false;
    DWORD error = ERROR_SUCCESS;
    if (!FaultFires(call, &error))
        return false;
    SetError(error);
    return true;
}

// Lowers *count when this call, already counted, is the one armed to come
// back short.
inline void ShortenIfArmed(win32_fault::Call call, DWORD* count, bool unbuffered) {
    if (!g_faultHooks.On()) [[likely]]
        return;
    ShortenedSlow(call, count, unbuffered);
}

inline bool DirectIoRefused() {
    return g_faultHooks.On() && DirectIoRefusedSlow();
}

}  // namespace win32k
