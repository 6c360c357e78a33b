#include "host_app/fault_injection.h"

#include "fault_gate.h"
#include "host_app/host.h"

namespace host_app {

std::atomic<bool> faultHooksOn{false};

namespace {

struct EntryState {
    std::atomic<uint32_t> calls{0};
    // Call number that fails; 0 while disarmed.
    std::atomic<uint32_t> failAt{0};
    std::atomic<int32_t> status{kSuiteOutOfMemory};
};

EntryState entryStates[host_fault::kEntryKinds];
std::atomic<bool> evictEverything{false};

EntryState& StateOf(host_fault::Entry entry) { return entryStates[static_cast<uint32_t>(entry)]; }

}  // namespace

bool FaultFiresSlow(host_fault::Entry entry, int32_t* status) {
    EntryState& state = StateOf(entry);
    const uint32_t number = state.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t failAt = state.failAt.load(std::memory_order_acquire);
    if (failAt == 0 || failAt != number) return false;
    // Only one caller may take the armed failure.
    if (!state.failAt.compare_exchange_strong(failAt, 0, std::memory_order_acq_rel)) return false;
    *status = state.status.load(std::memory_order_relaxed);
    return true;
}

bool EvictingEverythingSlow() { return evictEverything.load(std::memory_order_relaxed); }

}  // namespace host_app

namespace host_fault {

void FailNthCall(Entry entry, uint32_t nth, int32_t status) {
    host_app::EntryState& state = host_app::StateOf(entry);
    // A suite failure is negative; anything else would read as success.
    state.status.store(status < 0 ? status : host_app::kSuiteOutOfMemory, std::memory_order_relaxed);
    const uint32_t failAt = nth == 0 ? 0 : state.calls.load(std::memory_order_relaxed) + nth;
    state.failAt.store(failAt, std::memory_order_release);
    host_app::faultHooksOn.store(true, std::memory_order_relaxed);
}

void StartCounting() { host_app::faultHooksOn.store(true, std::memory_order_relaxed); }

uint32_t CallCount(Entry entry) { return host_app::StateOf(entry).calls.load(std::memory_order_relaxed); }

void EvictEverything(bool on) {
    host_app::evictEverything.store(on, std::memory_order_relaxed);
    host_app::faultHooksOn.store(true, std::memory_order_relaxed);
}

void Reset() {
    host_app::faultHooksOn.store(false, std::memory_order_relaxed);
    host_app::evictEverything.store(false, std::memory_order_relaxed);
    for (host_app::EntryState& state : host_app::entryStates) {
        state.failAt.store(0, std::memory_order_relaxed);
        state.calls.store(0, std::memory_order_relaxed);
        state.status.store(host_app::kSuiteOutOfMemory, std::memory_order_relaxed);
    }
}

}  // namespace host_fault
