#include "acm/fault_injection.h"

#include "fault_gate.h"

namespace acm_fault_gate {

constinit FaultHooks hooks;
std::atomic<uint32_t> openStreams{0};

MMRESULT FiresSlow(acm_fault::Call call) {
    if (!hooks.Fires(call)) return MMSYSERR_NOERROR;
    return hooks[call].fault.result.load(std::memory_order_relaxed);
}

}  // namespace acm_fault_gate

namespace acm_fault {

using acm_fault_gate::hooks;

void FailNthCall(Call call, uint32_t nth, MMRESULT result) {
    hooks[call].fault.result.store(result, std::memory_order_relaxed);
    hooks.ArmFailure(call, nth);
}

void StartCounting() { hooks.TurnOn(); }

uint32_t CallCount(Call call) { return hooks.Calls(call); }

uint32_t OpenStreams() { return acm_fault_gate::openStreams.load(std::memory_order_relaxed); }

void Reset() {
    hooks.Reset([](acm_fault_gate::CallFault& fault) {
        fault.result.store(MMSYSERR_NOERROR, std::memory_order_relaxed);
    });
}

}  // namespace acm_fault
