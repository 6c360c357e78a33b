// The completion port, its worker thread and the 2048 read requests, kept on
// a free and a pending list. The worker runs from the first attached reader
// to the last detached one.
#include "io/completion_worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/init_order.h"
#include "io/async_file_reader.h"
#include "plinth/small_block_allocator.h"
#include "tarn/critical_section.h"

namespace wave_module {
namespace {

using wave_import::VexelHandle;

struct ListNode {
    ListNode* next;
    ListNode* previous;
    ReadRequest* value;
};
// The host's small-block allocator serves the nodes in this size class.
static_assert(sizeof(ListNode) == 12);

// A doubly linked list of requests around a sentinel that lives from module
// load to unload. Nodes move between lists without being reallocated, so
// that a request can always change lists once it is on one.
class RequestList {
public:
    RequestList() : sentinel_(NewNode(nullptr)) {
        if (sentinel_ == nullptr) return;
        sentinel_->next = sentinel_;
        sentinel_->previous = sentinel_;
    }
    ~RequestList() {
        if (sentinel_ == nullptr) return;
        for (ListNode* node = sentinel_->next; node != sentinel_;) {
            ListNode* next = node->next;
            DeleteNode(node);
            node = next;
        }
        DeleteNode(sentinel_);
        sentinel_ = nullptr;
        count_ = 0;
    }
    RequestList(const RequestList&) = delete;
    RequestList& operator=(const RequestList&) = delete;

    // A list whose sentinel could not be allocated is empty for good.
    ListNode* First() const { return sentinel_ != nullptr ? sentinel_->next : nullptr; }
    ListNode* End() const { return sentinel_; }
    int32_t Count() const { return count_; }

    bool PushBack(ReadRequest* request) {
        if (sentinel_ == nullptr) return false;
        ListNode* node = NewNode(request);
        if (node == nullptr) return false;
        LinkBefore(sentinel_, node);
        return true;
    }
    void LinkFront(ListNode* node) { LinkBefore(sentinel_->next, node); }
    void LinkBack(ListNode* node) { LinkBefore(sentinel_, node); }
    void Unlink(ListNode* node) {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        --count_;
    }

private:
    static ListNode* NewNode(ReadRequest* value) {
        auto* node = static_cast<ListNode*>(Plinth::utility::SmallBlockAllocator::Allocate(sizeof(ListNode)));
        if (node != nullptr) *node = ListNode{nullptr, nullptr, value};
        return node;
    }
    static void DeleteNode(ListNode* node) {
        Plinth::utility::SmallBlockAllocator::Dispose(node, sizeof(ListNode));
    }
    void LinkBefore(ListNode* position, ListNode* node) {
        node->next = position;
        node->previous = position->previous;
        position->previous->next = node;
        position->previous = node;
        ++count_;
    }

    ListNode* sentinel_;
    int32_t count_ = 0;
};

// Set up after the module pointer, in this order, and torn down in reverse
// (lock, pending, free) before the module pointer is released.
RequestList freeRequests __attribute__((init_priority(WAVE_INIT_PRIORITY_WORKER_STATE)));
RequestList pendingRequests __attribute__((init_priority(WAVE_INIT_PRIORITY_WORKER_STATE)));
// Guards both lists, the pool fill and the worker's start. The worker thread
// takes it, so it is never held while waiting for that thread.
Tarn::CriticalSection registryLock __attribute__((init_priority(WAVE_INIT_PRIORITY_WORKER_STATE)));

// Makes start and stop exclusive: taken by an attach around its test of the
// port, the start and the association, and by the detach that brings the
// count to 0 around the stop. The worker thread never takes it, so the stop
// may wait for the thread while holding it. An open during the last close
// therefore either keeps the worker alive or starts a new one; it never
// associates its handle with a port that is being closed.
std::mutex startStopLock;

ReadRequest requestPool[kRequestPoolSize];
int32_t filledSlots = 0;  // under registryLock

// Written under startStopLock before the thread is resumed and cleared after
// it has ended; the thread reads them without a lock in between.
HANDLE completionPort = nullptr;
HANDLE workerThread = nullptr;
std::atomic<uint8_t> workerRunning{0};
LONG volatile openReaderCount = 0;

// While a stop packet cannot be posted, the post is retried at this interval
// for as long as the thread lives.
constexpr DWORD kStopRetryMilliseconds = 5;
constexpr DWORD kCancelPollMilliseconds = 5;

LONG OpenReaders() { return InterlockedCompareExchange(&openReaderCount, 0, 0); }

void ReleaseBuffer(VexelHandle buffer) {
    if (const wave_import::BufferSuite* suite = bufferSuite.load(std::memory_order_acquire)) {
        suite->release(buffer);
    }
}

// Counts the requests that left the pending list, so that a reader waiting
// for one of its blocks wakes when its request may have gone. Taken after
// registryLock, never before it.
std::mutex completionLock;
std::condition_variable requestLeft;
uint64_t requestsLeft = 0;  // under completionLock

void AnnounceRequestLeft() {
    {
        std::lock_guard<std::mutex> hold(completionLock);
        ++requestsLeft;
    }
    requestLeft.notify_all();
}

// Unlinks the request from the pending list and puts it at the front of the
// free list, its buffer released. Under registryLock.
void RetireLocked(ListNode* node) {
    ReadRequest* request = node->value;
    if (request->buffer != nullptr) {
        ReleaseBuffer(request->buffer);
        request->buffer = nullptr;
    }
    request->owner = nullptr;
    request->cancelled = 0;
    pendingRequests.Unlink(node);
    freeRequests.LinkFront(node);
}

void FinishRequest(const OVERLAPPED* overlapped, ULONG_PTR key, bool transferred, DWORD bytes) {
    {
        Tarn::CriticalSectionLock lock(registryLock);
        ListNode* node = pendingRequests.First();
        while (node != pendingRequests.End() && &node->value->overlapped != overlapped) node = node->next;
        if (node == pendingRequests.End()) return;

        ReadRequest* request = node->value;
        // A failed or short transfer filled no block, but it must still leave
        // the pending list: its owner's close waits until nothing of it is
        // pending, and its next read of the block reads it again.
        if (transferred && request->cancelled == 0 && key != 0) {
            reinterpret_cast<const AsyncFileReader*>(key)->CompleteReadAhead(request->blockKey,
                                                                             request->buffer, bytes);
        }
        RetireLocked(node);
    }
    AnnounceRequestLeft();
}

// Stops a worker that is still running when the module is unloaded with
// files open, so that no thread is left running in an unmapped image. Torn
// down first of the worker's state.
struct UnloadGuard {
    UnloadGuard() = default;
    ~UnloadGuard() {
        std::lock_guard<std::mutex> startStop(startStopLock);
        if (completionPort != nullptr) CompletionWorker::Stop();
    }
} unloadGuard __attribute__((init_priority(WAVE_INIT_PRIORITY_WORKER_STATE)));

}  // namespace

namespace CompletionWorker {

void FillRequestPool() {
    Tarn::CriticalSectionLock lock(registryLock);
    // Filled once per module load, in slot order; a fill cut short by a
    // failed node allocation resumes at the next reader's construction.
    for (; filledSlots < kRequestPoolSize; ++filledSlots) {
        if (!freeRequests.PushBack(&requestPool[filledSlots])) return;
    }
}

bool AttachReader(AsyncFileReader* reader) {
    std::lock_guard<std::mutex> startStop(startStopLock);
    {
        Tarn::CriticalSectionLock lock(registryLock);
        if (completionPort == nullptr) Start(reader);
    }
    if (completionPort == nullptr) return false;
    InterlockedIncrement(&openReaderCount);
    reader->Attach(completionPort);
    return true;
}

void Start(AsyncFileReader* reader) {
    workerRunning.store(1, std::memory_order_release);
    // A port or a thread that cannot be created leaves the worker stopped,
    // and the attach that asked for it fails: the worker never runs without
    // a port, and no reader is attached to a worker that does not exist.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (port == nullptr) {
        workerRunning.store(0, std::memory_order_release);
        return;
    }
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, Run, reader, CREATE_SUSPENDED, &threadId);
    if (thread == nullptr) {
        CloseHandle(port);
        workerRunning.store(0, std::memory_order_release);
        return;
    }
    // Set before the thread runs, which reads them without a lock.
    completionPort = port;
    workerThread = thread;
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    // A thread that cannot be resumed would never end, and the last close
    // would wait for it for ever; it is given up before anyone attaches.
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        workerRunning.store(0, std::memory_order_release);
        CloseHandle(thread);
        CloseHandle(port);
        workerThread = nullptr;
        completionPort = nullptr;
    }
}

void CancelReaderRequests(AsyncFileReader* reader) {
    for (;;) {
        int32_t pending = 0;
        {
            Tarn::CriticalSectionLock lock(registryLock);
            for (ListNode* node = pendingRequests.First(); node != pendingRequests.End(); node = node->next) {
                if (node->value->owner != reader) continue;
                node->value->cancelled = 1;
                ++pending;
            }
        }
        if (pending == 0) return;
        Sleep(kCancelPollMilliseconds);
    }
}

void DetachReader(AsyncFileReader* reader) {
    if (!reader->Detach()) return;
    if (InterlockedDecrement(&openReaderCount) != 0) return;
    std::lock_guard<std::mutex> startStop(startStopLock);
    // An open that attached between the decrement and this lock keeps the
    // worker; a later last close stops it.
    if (OpenReaders() == 0 && completionPort != nullptr) Stop();
}

void Stop() {
    workerRunning.store(0, std::memory_order_release);
    if (completionPort != nullptr && workerThread != nullptr) {
        bool posted = PostQueuedCompletionStatus(completionPort, 0, 0, nullptr) != FALSE;
        if (!posted) (void)GetLastError();
        while (!posted &&
               WaitForMultipleObjects(1, &workerThread, FALSE, kStopRetryMilliseconds) == WAIT_TIMEOUT) {
            posted = PostQueuedCompletionStatus(completionPort, 0, 0, nullptr) != FALSE;
        }
        if (posted) WaitForMultipleObjects(1, &workerThread, FALSE, INFINITE);
    }
    if (workerThread != nullptr) {
        CloseHandle(workerThread);
        workerThread = nullptr;
    }
    if (completionPort != nullptr) {
        CloseHandle(completionPort);
        completionPort = nullptr;
    }
}

DWORD WINAPI Run(void* /*parameter*/) {
    while (workerRunning.load(std::memory_order_acquire) != 0) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL dequeued = GetQueuedCompletionStatus(completionPort, &bytes, &key, &overlapped, INFINITE);
        // A block counts as read only when the transfer reached the end of
        // the file or of the block.
        if (overlapped != nullptr) {
            FinishRequest(overlapped, key, dequeued != FALSE, bytes);
            continue;
        }
        // A packet without an OVERLAPPED (the stop packet among them) or a
        // failed dequeue: the loop test decides. A port that is gone can
        // deliver nothing more.
        const DWORD error = GetLastError();
        if (!dequeued && (error == ERROR_INVALID_HANDLE || error == ERROR_ABANDONED_WAIT_0)) break;
    }
    return 0;
}

ReadRequest* QueueRequest(AsyncFileReader* owner, int32_t blockKey, VexelHandle buffer) {
    // Only an attached reader has a worker to complete its requests; one
    // without would leave its close waiting for ever.
    if (owner == nullptr || !owner->IsAttached()) return nullptr;
    Tarn::CriticalSectionLock lock(registryLock);
    ListNode* node = freeRequests.First();
    if (node == freeRequests.End()) return nullptr;
    ReadRequest* request = node->value;
    const uint64_t blockStart = owner->BlockOffset(blockKey);
    request->buffer = buffer;
    request->blockKey = blockKey;
    request->overlapped = OVERLAPPED{};
    request->overlapped.Offset = static_cast<DWORD>(blockStart);
    request->overlapped.OffsetHigh = static_cast<DWORD>(blockStart >> 32);
    request->owner = owner;
    request->cancelled = 0;
    freeRequests.Unlink(node);
    pendingRequests.LinkBack(node);
    return request;
}

void AbandonRequest(ReadRequest* request) {
    if (request == nullptr) return;
    {
        Tarn::CriticalSectionLock lock(registryLock);
        ListNode* node = pendingRequests.First();
        while (node != pendingRequests.End() && node->value != request) node = node->next;
        if (node == pendingRequests.End()) return;
        RetireLocked(node);
    }
    AnnounceRequestLeft();
}

bool WaitWhilePending(const AsyncFileReader* owner, int32_t blockKey) {
    bool waited = false;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> hold(completionLock);
            seen = requestsLeft;
        }
        bool pending = false;
        {
            Tarn::CriticalSectionLock lock(registryLock);
            for (ListNode* node = pendingRequests.First(); node != pendingRequests.End(); node = node->next) {
                if (node->value->owner == owner && node->value->blockKey == blockKey) {
                    pending = true;
                    break;
                }
            }
        }
        if (!pending) return waited;
        waited = true;
        // The count was taken before the search: a request that has left
        // since then has moved it, so no wake-up is missed.
        std::unique_lock<std::mutex> hold(completionLock);
        requestLeft.wait(hold, [&] { return requestsLeft != seen; });
    }
}

int32_t PendingRequests() {
    Tarn::CriticalSectionLock lock(registryLock);
    return pendingRequests.Count();
}

Status Snapshot() {
    Status status{};
    std::lock_guard<std::mutex> startStop(startStopLock);
    status.portOpen = completionPort != nullptr;
    status.threadRunning =
        workerThread != nullptr && WaitForMultipleObjects(1, &workerThread, FALSE, 0) == WAIT_TIMEOUT;
    status.running = workerRunning.load(std::memory_order_acquire) != 0;
    status.openReaders = OpenReaders();
    Tarn::CriticalSectionLock lock(registryLock);
    status.freeRequests = freeRequests.Count();
    status.pendingRequests = pendingRequests.Count();
    return status;
}

HANDLE CompletionPort() {
    std::lock_guard<std::mutex> startStop(startStopLock);
    return completionPort;
}

}  // namespace CompletionWorker
}  // namespace wave_module
