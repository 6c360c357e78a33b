// An I/O completion port: a FIFO of completion packets that waiting threads
// take one at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "handle_table.h"

namespace win32k {

struct CompletionPacket {
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
    // The error of a transfer that failed; its packet is dequeued as a failure.
    DWORD error = ERROR_SUCCESS;
};

class PortObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::Port;

    PortObject() : KernelObject(kKind) {}

    // Queues a packet and wakes one waiter; false when memory runs out. A
    // port whose handle is closed drops the packet, as nobody can take it.
    bool Post(const CompletionPacket& packet);

    enum class WaitResult { Packet, Timeout, Closed };
    WaitResult Wait(DWORD milliseconds, CompletionPacket* packet);

    // Wakes every waiter with Closed and drops the queued packets.
    void OnHandleClosed() override;

private:
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<CompletionPacket> packets_;
    bool closed_ = false;
};

}  // namespace win32k
