#include "win32/fault_injection.h"

#include <unistd.h>

#include <atomic>

#include "fault_gate.h"
#include "file_object.h"
#include "global_memory.h"
#include "handle_table.h"

namespace win32k {

constinit FaultHooks g_faultHooks;

namespace {

std::atomic<bool> g_refuseDirectIo{false};

// The number FaultFires gave this thread's latest call of each kind, so that
// a later hook of the same call knows which call it is.
thread_local uint32_t t_callNumber[win32_fault::kCallKinds];

}  // namespace

bool FaultFires(win32_fault::Call call, DWORD* error) {
    FaultHooks::Entry& entry = g_faultHooks[call];
    const uint32_t number = g_faultHooks.Count(call);
    t_callNumber[static_cast<uint32_t>(call)] = number;
    if (entry.fault.exits.Take(number)) ::_exit(entry.fault.exitStatus.load(std::memory_order_relaxed));
    if (!entry.fails.Take(number)) return false;
    *error = entry.fault.error.load(std::memory_order_relaxed);
    return true;
}

bool ShortenedSlow(win32_fault::Call call, DWORD* count, bool unbuffered) {
    CallFault& fault = g_faultHooks[call].fault;
    // The call was counted by FaultFires on this thread.
    if (!fault.shortens.Take(t_callNumber[static_cast<uint32_t>(call)])) return false;
    DWORD limit = fault.shortTo.load(std::memory_order_relaxed);
    if (unbuffered) limit -= limit % kUnbufferedAlignment;
    if (limit < *count) *count = limit;
    return true;
}

bool DirectIoRefusedSlow() { return g_refuseDirectIo.load(std::memory_order_relaxed); }

}  // namespace win32k

namespace win32_fault {

void FailNthCall(Call call, uint32_t nth, DWORD error) {
    win32k::g_faultHooks[call].fault.error.store(error, std::memory_order_relaxed);
    win32k::g_faultHooks.ArmFailure(call, nth);
}

void ShortenNthCall(Call call, uint32_t nth, DWORD bytes) {
    win32k::CallFault& fault = win32k::g_faultHooks[call].fault;
    fault.shortTo.store(bytes, std::memory_order_relaxed);
    win32k::g_faultHooks.Arm(call, fault.shortens, nth);
}

void ExitAtNthCall(Call call, uint32_t nth, int status) {
    win32k::CallFault& fault = win32k::g_faultHooks[call].fault;
    fault.exitStatus.store(status, std::memory_order_relaxed);
    win32k::g_faultHooks.Arm(call, fault.exits, nth);
}

void StartCounting() { win32k::g_faultHooks.TurnOn(); }

uint32_t CallCount(Call call) { return win32k::g_faultHooks.Calls(call); }

void RefuseDirectIo(bool refuse) {
    win32k::g_refuseDirectIo.store(refuse, std::memory_order_relaxed);
    win32k::g_faultHooks.TurnOn();
}

bool UsesDirectIo(HANDLE file) {
    std::shared_ptr<win32k::FileObject> object = win32k::Find<win32k::FileObject>(file);
    return object && object->directIo;
}

OpenObjects CountOpenObjects() {
    using win32k::ObjectKind;
    OpenObjects open;
    open.files = static_cast<uint32_t>(win32k::CountHandles(ObjectKind::File));
    open.ports = static_cast<uint32_t>(win32k::CountHandles(ObjectKind::Port));
    open.threads = static_cast<uint32_t>(win32k::CountHandles(ObjectKind::Thread));
    open.memoryBlocks = static_cast<uint32_t>(win32k::CountMemoryBlocks());
    return open;
}

void Reset() {
    win32k::g_refuseDirectIo.store(false, std::memory_order_relaxed);
    win32k::g_faultHooks.Reset([](win32k::CallFault& fault) {
        fault.shortens.Disarm();
        fault.shortTo.store(0, std::memory_order_relaxed);
        fault.exits.Disarm();
        fault.error.store(ERROR_SUCCESS, std::memory_order_relaxed);
    });
}

}  // namespace win32_fault
