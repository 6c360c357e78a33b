/*
 * Makes chosen Win32 calls fail, come back short or end the process, and reports counts of calls
 * and open objects. The win32_fault functions store settings in faultHooks, and the slow hooks
 * read them from inside the calls while counting is on. InjectedFailureSlow has to run first in a
 * call, because it leaves the call's number in a thread-local slot that ShortenIfArmedSlow reads.
 */
#include "win32/fault_injection.h"

#include <unistd.h>

#include <atomic>

#include "fault_gate.h"
#include "file_object.h"
#include "global_memory.h"
#include "handle_table.h"

namespace win32k {

// constinit rules out dynamic initialisation, so a call made from another file's static
// initialiser already finds the hooks constructed.
constinit FaultHooks faultHooks;

namespace {

std::atomic<bool> refuseDirectIo{false};

// The number InjectedFailureSlow gave this thread's latest call of each kind,
// so that a later hook of the same call knows which call it is.
thread_local uint32_t callNumbers[win32_fault::kCallKinds];

}  // namespace

bool InjectedFailureSlow(win32_fault::Call call, DWORD* error) {
    FaultHooks::Entry& entry = faultHooks[call];
    const uint32_t number = faultHooks.CountCall(call);
    callNumbers[static_cast<uint32_t>(call)] = number;
    // The exit is tested before the failure, so a call armed for both ends the process. _exit runs
    // no atexit handlers or destructors and flushes no stdio buffers.
    if (entry.fault.exits.Take(number)) ::_exit(entry.fault.exitStatus.load(std::memory_order_relaxed));
    if (!entry.fails.Take(number)) return false;
    *error = entry.fault.error.load(std::memory_order_relaxed);
    return true;
}

bool ShortenIfArmedSlow(win32_fault::Call call, DWORD* count, bool unbuffered) {
    CallFault& fault = faultHooks[call].fault;
    // The call was counted by InjectedFailureSlow on this thread.
    if (!fault.shortens.Take(callNumbers[static_cast<uint32_t>(call)])) return false;
    DWORD limit = fault.shortTo.load(std::memory_order_relaxed);
    // Rounds down to a whole number of aligned units; a limit smaller than one unit becomes 0.
    if (unbuffered) limit -= limit % kUnbufferedAlignment;
    // The count is only ever lowered: a limit of 4096 leaves a request for 100 bytes at 100, and
    // the result is still true.
    if (limit < *count) *count = limit;
    return true;
}

bool DirectIoRefusedSlow() { return refuseDirectIo.load(std::memory_order_relaxed); }

}  // namespace win32k

namespace win32_fault {

void FailNthCall(Call call, uint32_t nth, DWORD error) {
    // Each kind of call has one error slot, so arming the same kind again replaces the earlier
    // error.
    win32k::faultHooks[call].fault.error.store(error, std::memory_order_relaxed);
    win32k::faultHooks.FailNthCall(call, nth);
}

void ShortenNthCall(Call call, uint32_t nth, DWORD bytes) {
    win32k::CallFault& fault = win32k::faultHooks[call].fault;
    fault.shortTo.store(bytes, std::memory_order_relaxed);
    win32k::faultHooks.ArmNthCall(call, fault.shortens, nth);
}

void ExitAtNthCall(Call call, uint32_t nth, int status) {
    win32k::CallFault& fault = win32k::faultHooks[call].fault;
    fault.exitStatus.store(status, std::memory_order_relaxed);
    win32k::faultHooks.ArmNthCall(call, fault.exits, nth);
}

void StartCounting() { win32k::faultHooks.StartCounting(); }

uint32_t CallCount(Call call) { return win32k::faultHooks.CallCount(call); }

void RefuseDirectIo(bool refuse) {
    win32k::refuseDirectIo.store(refuse, std::memory_order_relaxed);
    // DirectIoRefused looks at the flag only while counting is on, so setting it alone would have
    // no effect.
    win32k::faultHooks.StartCounting();
}

bool UsesDirectIo(HANDLE file) {
    std::shared_ptr<win32k::FileObject> object = win32k::Find<win32k::FileObject>(file);
    // False as well for an unbuffered handle whose file system declined direct I/O.
    return object && object->directIo;
}

OpenObjects CountOpenObjects() {
    using win32k::ObjectKind;
    // The counts are taken one after another, so they form a consistent picture only while no
    // other thread opens or closes objects.
    OpenObjects open;
    open.files = static_cast<uint32_t>(win32k::CountHandles(ObjectKind::File));
    open.ports = static_cast<uint32_t>(win32k::CountHandles(ObjectKind::Port));
    open.threads = static_cast<uint32_t>(win32k::CountHandles(ObjectKind::Thread));
    open.memoryBlocks = static_cast<uint32_t>(win32k::CountMemoryBlocks());
    return open;
}

void Reset() {
    win32k::refuseDirectIo.store(false, std::memory_order_relaxed);
    // exitStatus can keep its old value, as ExitAtNthCall stores a new one before it arms the
    // exit.
    win32k::faultHooks.Reset([](win32k::CallFault& fault) {
        fault.shortens.Disarm();
        fault.shortTo.store(0, std::memory_order_relaxed);
        fault.exits.Disarm();
        fault.error.store(ERROR_SUCCESS, std::memory_order_relaxed);
    });
}

}  // namespace win32_fault
