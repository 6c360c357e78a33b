#include "acm/fault_injection.h"

#include "fault_gate.h"

namespace acm_fault_gate {

std::atomic<bool> hooksOn{false};
std::atomic<uint32_t> openStreams{0};

namespace {

struct CallState {
    std::atomic<uint32_t> calls{0};
    // Call number that fails; 0 while disarmed.
    std::atomic<uint32_t> failAt{0};
    std::atomic<MMRESULT> result{MMSYSERR_NOERROR};
};

CallState states[acm_fault::kCallKinds];

CallState& StateOf(acm_fault::Call call) { return states[static_cast<uint32_t>(call)]; }

}  // namespace

MMRESULT FiresSlow(acm_fault::Call call) {
    CallState& state = StateOf(call);
    const uint32_t number = state.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t failAt = state.failAt.load(std::memory_order_acquire);
    if (failAt == 0 || failAt != number) return MMSYSERR_NOERROR;
    // Only one caller may take the armed failure.
    if (!state.failAt.compare_exchange_strong(failAt, 0, std::memory_order_acq_rel))
        return MMSYSERR_NOERROR;
    return state.result.load(std::memory_order_relaxed);
}

}  // namespace acm_fault_gate

namespace acm_fault {

void FailNthCall(Call call, uint32_t nth, MMRESULT result) {
    acm_fault_gate::CallState& state = acm_fault_gate::StateOf(call);
    state.result.store(result, std::memory_order_relaxed);
    const uint32_t failAt = nth == 0 ? 0 : state.calls.load(std::memory_order_relaxed) + nth;
    state.failAt.store(failAt, std::memory_order_release);
    acm_fault_gate::hooksOn.store(true, std::memory_order_relaxed);
}

void StartCounting() { acm_fault_gate::hooksOn.store(true, std::memory_order_relaxed); }

uint32_t CallCount(Call call) {
    return acm_fault_gate::StateOf(call).calls.load(std::memory_order_relaxed);
}

uint32_t OpenStreams() { return acm_fault_gate::openStreams.load(std::memory_order_relaxed); }

void Reset() {
    acm_fault_gate::hooksOn.store(false, std::memory_order_relaxed);
    for (acm_fault_gate::CallState& state : acm_fault_gate::states) {
        state.failAt.store(0, std::memory_order_relaxed);
        state.calls.store(0, std::memory_order_relaxed);
        state.result.store(MMSYSERR_NOERROR, std::memory_order_relaxed);
    }
}

}  // namespace acm_fault
