/*
 * Keeps the process-wide state behind the codec manager's test hooks: a test arms a result for a
 * kind of call, and the entry points' gate picks it up here.
 */
#include "acm/fault_injection.h"

#include "fault_gate.h"

namespace acm {

constinit FaultHooks faultHooks;
std::atomic<uint32_t> openStreams{0};
std::atomic<bool> partBlockAnswers{false};

// Writes the result only when the armed call is reached.
bool InjectedFailureSlow(acm_fault::Call call, MMRESULT* result) {
    if (!faultHooks.CallFails(call)) return false;
    *result = faultHooks[call].fault.result.load(std::memory_order_relaxed);
    // An armed MMSYSERR_NOERROR lets the call go on.
    return *result != MMSYSERR_NOERROR;
}

}  // namespace acm

namespace acm_fault {

using acm::faultHooks;

void FailNthCall(Call call, uint32_t nth, MMRESULT result) {
    // Stored before arming; in reverse, a call in between could return the previous result.
    faultHooks[call].fault.result.store(result, std::memory_order_relaxed);
    faultHooks.FailNthCall(call, nth);
}

void StartCounting() { faultHooks.StartCounting(); }

uint32_t CallCount(Call call) { return faultHooks.CallCount(call); }

uint32_t OpenStreams() { return acm::openStreams.load(std::memory_order_relaxed); }

void AnswerPartBlocks(bool on) { acm::partBlockAnswers.store(on, std::memory_order_relaxed); }

// The open-stream count stays: clearing it would make later closes wrap below zero.
void Reset() {
    acm::partBlockAnswers.store(false, std::memory_order_relaxed);
    faultHooks.Reset(
        [](acm::CallFault& fault) { fault.result.store(MMSYSERR_NOERROR, std::memory_order_relaxed); });
}

}  // namespace acm_fault
