#include "host_app/fault_injection.h"

#include "fault_gate.h"
#include "host_app/host.h"

namespace host_app {

constinit FaultHooks faultHooks;

namespace {

std::atomic<bool> evictEverything{false};

}  // namespace

bool FaultFiresSlow(host_fault::Entry entry, int32_t* status) {
    if (!faultHooks.Fires(entry)) return false;
    *status = faultHooks[entry].fault.status.load(std::memory_order_relaxed);
    return true;
}

bool EvictingEverythingSlow() { return evictEverything.load(std::memory_order_relaxed); }

}  // namespace host_app

namespace host_fault {

using host_app::faultHooks;

void FailNthCall(Entry entry, uint32_t nth, int32_t status) {
    // A suite failure is negative; anything else would read as success.
    faultHooks[entry].fault.status.store(status < 0 ? status : host_app::kSuiteOutOfMemory,
                                         std::memory_order_relaxed);
    faultHooks.ArmFailure(entry, nth);
}

void StartCounting() { faultHooks.TurnOn(); }

uint32_t CallCount(Entry entry) { return faultHooks.Calls(entry); }

void EvictEverything(bool on) {
    host_app::evictEverything.store(on, std::memory_order_relaxed);
    faultHooks.TurnOn();
}

void Reset() {
    host_app::evictEverything.store(false, std::memory_order_relaxed);
    faultHooks.Reset([](host_app::EntryFault& fault) {
        fault.status.store(host_app::kSuiteOutOfMemory, std::memory_order_relaxed);
    });
}

}  // namespace host_fault
