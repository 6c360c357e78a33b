// The process-wide completion port, its worker thread and the pool of read
// requests, running from the first attached reader to the last detached one.
#pragma once

#include <cstdint>

#include "wave_import/suites.h"
#include "win32/kernel.h"

namespace wave_module {

class AsyncFileReader;

inline constexpr int32_t kRequestPoolSize = 2048;

struct ReadRequest {
    wave_import::VexelHandle buffer;
    int32_t blockKey;
    OVERLAPPED overlapped;
    AsyncFileReader* owner;
    uint8_t cancelled;
};

namespace CompletionWorker {

void FillRequestPool();
// False when the worker cannot be started (no port or no thread); the reader
// is then not attached.
bool AttachReader(AsyncFileReader* reader);
void Start(AsyncFileReader* reader);
void CancelReaderRequests(AsyncFileReader* reader);
void DetachReader(AsyncFileReader* reader);
void Stop();
DWORD WINAPI Run(void* parameter);

// Takes a free request for an overlapped read of block blockKey of owner into
// buffer and puts it on the pending list; null when none is free. The caller
// starts the read with &request->overlapped on owner's overlapped handle; the
// worker then enters the buffer in the cache (unless cancelled) and releases
// it. The reader's read-ahead of the blocks that follow a sequential read
// takes these.
ReadRequest* QueueRequest(AsyncFileReader* owner, int32_t blockKey, wave_import::VexelHandle buffer);
// For a request whose read could not be started, so that no completion will
// come: releases its buffer and returns it to the free list.
void AbandonRequest(ReadRequest* request);
// Waits while a request of owner for block blockKey is pending; true when
// there was one, whose block the worker has then entered in the cache
// (unless the transfer failed or the cache let it go at once).
bool WaitWhilePending(const AsyncFileReader* owner, int32_t blockKey);

// Requests pending for all readers together.
int32_t PendingRequests();

// Observers for tests and the host tool.
struct Status {
    bool portOpen;
    bool threadRunning;
    bool running;
    int32_t openReaders;
    int32_t freeRequests;
    int32_t pendingRequests;
};
Status Snapshot();
// The port while the worker runs, else null.
HANDLE CompletionPort();

}  // namespace CompletionWorker
}  // namespace wave_module
