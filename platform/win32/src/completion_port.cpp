/*
 * Queues completion packets on a port and hands them to waiting threads, behind three Win32 calls.
 * A packet enters through Post and leaves through Wait, whose result GetQueuedCompletionStatus
 * turns into a BOOL, output values and a last error. One mutex guards both the queue and the
 * closed flag, and closing is final, since nothing here clears the flag. The calls hold the port
 * by shared_ptr, so it outlives its handle while a thread still waits in it.
 */
#include "completion_port.h"

#include <chrono>
#include <memory>
#include <new>

#include "fault_gate.h"
#include "file_object.h"
#include "last_error.h"

namespace win32k {

bool PortObject::Post(const CompletionPacket& packet) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return true;
        try {
            packets_.push_back(packet);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Notifying after the mutex is released lets the woken waiter take it at once. No wake-up is
    // lost, because Wait checks the queue under that mutex before it sleeps.
    queued_.notify_one();
    return true;
}

PortObject::WaitResult PortObject::Wait(DWORD milliseconds, CompletionPacket* packet) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return closed_ || !packets_.empty(); };
    // INFINITE is 0xFFFFFFFF, which taken as a count would end the wait after about 49.7 days, so
    // it needs the untimed wait.
    if (milliseconds == INFINITE) {
        queued_.wait(lock, ready);
    } else if (!queued_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        // A wait of 0 milliseconds is a poll: the condition is still tested, so a packet already
        // queued is returned rather than a timeout.
        return WaitResult::Timeout;
    }
    // Closed must be tested before the queue is read: closing empties it, and front() on an empty
    // deque is undefined.
    if (closed_) return WaitResult::Closed;
    *packet = packets_.front();
    packets_.pop_front();
    return WaitResult::Packet;
}

void PortObject::OnHandleClosed() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        packets_.clear();
    }
    // Each waiter has to return, so waking one would leave the others asleep, for good if they
    // wait without a limit.
    queued_.notify_all();
}

namespace {

HANDLE FailPort(DWORD error) {
    SetError(error);
    return nullptr;
}

// Turns an allocation failure into null, so that no exception leaves the extern "C" caller.
std::shared_ptr<PortObject> NewPort() {
    try {
        return std::make_shared<PortObject>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace
}  // namespace win32k

extern "C" {

HANDLE WINAPI CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR key,
                                     DWORD /*concurrentThreads*/) {
    using namespace win32k;
    // The concurrency value is accepted and not enforced: every waiter may
    // run. With one worker per port, as here, the two agree.
    if (InjectedFailure(win32_fault::Call::CreateIoCompletionPort)) return nullptr;

    // INVALID_HANDLE_VALUE asks for a port with no file attached; the key is then ignored.
    if (fileHandle == INVALID_HANDLE_VALUE) {
        if (existingPort != nullptr) return FailPort(ERROR_INVALID_PARAMETER);
        std::shared_ptr<PortObject> port = NewPort();
        if (!port) return FailPort(ERROR_NOT_ENOUGH_MEMORY);
        HANDLE handle = InsertHandle(port);
        return handle != nullptr ? handle : FailPort(ERROR_NOT_ENOUGH_MEMORY);
    }

    std::shared_ptr<FileObject> file = Find<FileObject>(fileHandle);
    if (!file) return FailPort(ERROR_INVALID_HANDLE);

    if (existingPort != nullptr) {
        std::shared_ptr<PortObject> port = Find<PortObject>(existingPort);
        if (!port) return FailPort(ERROR_INVALID_HANDLE);
        if (!file->Associate(std::move(port), key)) return FailPort(ERROR_INVALID_PARAMETER);
        return existingPort;
    }

    // A file with no port given gets a new port of its own.
    if (file->IsAssociated()) return FailPort(ERROR_INVALID_PARAMETER);
    std::shared_ptr<PortObject> port = NewPort();
    if (!port) return FailPort(ERROR_NOT_ENOUGH_MEMORY);
    HANDLE handle = InsertHandle(port);
    if (handle == nullptr) return FailPort(ERROR_NOT_ENOUGH_MEMORY);
    // The IsAssociated test and this call lock separately, so another thread may attach a port in
    // between. Associate decides, and the loser closes the handle it just made.
    if (!file->Associate(port, key)) {
        CloseHandle(handle);
        return FailPort(ERROR_INVALID_PARAMETER);
    }
    return handle;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, DWORD* bytesTransferred, ULONG_PTR* key,
                                      OVERLAPPED** overlapped, DWORD milliseconds) {
    using namespace win32k;
    if (bytesTransferred == nullptr || key == nullptr || overlapped == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *overlapped = nullptr;
    std::shared_ptr<PortObject> object = FindOrFail<PortObject>(port);
    if (!object) return FALSE;
    CompletionPacket packet{};
    switch (object->Wait(milliseconds, &packet)) {
        case PortObject::WaitResult::Packet:
            *bytesTransferred = packet.bytes;
            *key = packet.key;
            *overlapped = packet.overlapped;
            // FALSE here still means that a packet was taken and its values stored. After a
            // timeout or a close *overlapped stays null, which lets a caller tell the cases apart.
            if (packet.error != ERROR_SUCCESS) {
                SetError(packet.error);
                return FALSE;
            }
            return TRUE;
        case PortObject::WaitResult::Timeout: SetError(WAIT_TIMEOUT); return FALSE;
        case PortObject::WaitResult::Closed: SetError(ERROR_ABANDONED_WAIT_0); return FALSE;
    }
    return FALSE;
}

BOOL WINAPI PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR key,
                                       OVERLAPPED* overlapped) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::PostQueuedCompletionStatus)) return FALSE;
    std::shared_ptr<PortObject> object = FindOrFail<PortObject>(port);
    if (!object) return FALSE;
    // The initialiser leaves the packet's error at ERROR_SUCCESS, so a posted packet is dequeued
    // as a success.
    if (!object->Post({bytesTransferred, key, overlapped})) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
