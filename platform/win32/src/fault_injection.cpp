#include "win32/fault_injection.h"

#include <unistd.h>

#include <atomic>

#include "fault_gate.h"
#include "file_object.h"
#include "global_memory.h"
#include "handle_table.h"

namespace win32k {

std::atomic<bool> g_faultHooksOn{false};

namespace {

struct CallState {
    std::atomic<uint32_t> calls{0};
    // Call number that fails; 0 while disarmed.
    std::atomic<uint32_t> failAt{0};
    std::atomic<DWORD> error{ERROR_SUCCESS};
    // Call number that moves at most shortTo bytes; 0 while disarmed.
    std::atomic<uint32_t> shortAt{0};
    std::atomic<DWORD> shortTo{0};
    // Call number that ends the process; 0 while disarmed.
    std::atomic<uint32_t> exitAt{0};
    std::atomic<int> exitStatus{0};
};

CallState g_calls[win32_fault::kCallKinds];
std::atomic<bool> g_refuseDirectIo{false};

CallState& StateOf(win32_fault::Call call) { return g_calls[static_cast<uint32_t>(call)]; }

// The number FaultFires gave this thread's latest call of each kind, so that
// a later hook of the same call knows which call it is.
thread_local uint32_t t_callNumber[win32_fault::kCallKinds];

}  // namespace

bool FaultFires(win32_fault::Call call, DWORD* error) {
    CallState& state = StateOf(call);
    uint32_t number = state.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    t_callNumber[static_cast<uint32_t>(call)] = number;
    if (state.exitAt.load(std::memory_order_acquire) == number)
        ::_exit(state.exitStatus.load(std::memory_order_relaxed));
    uint32_t failAt = state.failAt.load(std::memory_order_acquire);
    if (failAt == 0 || failAt != number)
        return false;
    // Only one caller may take the armed failure.
    if (!state.failAt.compare_exchange_strong(failAt, 0, std::memory_order_acq_rel))
        return false;
    *error = state.error.load(std::memory_order_relaxed);
    return true;
}

bool ShortenedSlow(win32_fault::Call call, DWORD* count, bool unbuffered) {
    CallState& state = StateOf(call);
    // The call was counted by FaultFires on this thread.
    uint32_t shortAt = state.shortAt.load(std::memory_order_acquire);
    if (shortAt == 0 || shortAt != t_callNumber[static_cast<uint32_t>(call)])
        return false;
    if (!state.shortAt.compare_exchange_strong(shortAt, 0, std::memory_order_acq_rel))
        return false;
    DWORD limit = state.shortTo.load(std::memory_order_relaxed);
    if (unbuffered)
        limit -= limit % kUnbufferedAlignment;
    if (limit < *count)
        *count = limit;
    return true;
}

bool DirectIoRefusedSlow() { return g_refuseDirectIo.load(std::memory_order_relaxed); }

}  // namespace win32k

namespace win32_fault {

void FailNthCall(Call call, uint32_t nth, DWORD error) {
    win32k::CallState& state = win32k::StateOf(call);
    state.error.store(error, std::memory_order_relaxed);
    uint32_t failAt = nth == 0 ? 0 : state.calls.load(std::memory_order_relaxed) + nth;
    state.failAt.store(failAt, std::memory_order_release);
    win32k::g_faultHooksOn.store(true, std::memory_order_relaxed);
}

void ShortenNthCall(Call call, uint32_t nth, DWORD bytes) {
    win32k::CallState& state = win32k::StateOf(call);
    state.shortTo.store(bytes, std::memory_order_relaxed);
    uint32_t shortAt = nth == 0 ? 0 : state.calls.load(std::memory_order_relaxed) + nth;
    state.shortAt.store(shortAt, std::memory_order_release);
    win32k::g_faultHooksOn.store(true, std::memory_order_relaxed);
}

void ExitAtNthCall(Call call, uint32_t nth, int status) {
    win32k::CallState& state = win32k::StateOf(call);
    state.exitStatus.store(status, std::memory_order_relaxed);
    uint32_t exitAt = nth == 0 ? 0 : state.calls.load(std::memory_order_relaxed) + nth;
    state.exitAt.store(exitAt, std::memory_order_release);
    win32k::g_faultHooksOn.store(true, std::memory_order_relaxed);
}

void StartCounting() { win32k::g_faultHooksOn.store(true, std::memory_order_relaxed); }

uint32_t CallCount(Call call) { return win32k::StateOf(call).calls.load(std::memory_order_relaxed); }

void RefuseDirectIo(bool refuse) {
    win32k::g_refuseDirectIo.store(refuse, std::memory_order_relaxed);
    win32k::g_faultHooksOn.store(true, std::memory_order_relaxed);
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
    win32k::g_faultHooksOn.store(false, std::memory_order_relaxed);
    win32k::g_refuseDirectIo.store(false, std::memory_order_relaxed);
    for (win32k::CallState& state : win32k::g_calls) {
        state.failAt.store(0, std::memory_order_relaxed);
        state.shortAt.store(0, std::memory_order_relaxed);
        state.shortTo.store(0, std::memory_order_relaxed);
        state.exitAt.store(0, std::memory_order_relaxed);
        state.calls.store(0, std::memory_order_relaxed);
        state.error.store(ERROR_SUCCESS, std::memory_order_relaxed);
        }
}

}  // namespace win32_fault
