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
void AttachReader(AsyncFileReader* reader);
void Start(AsyncFileReader* reader);
void CancelReaderRequests(AsyncFileReader* reader);
void DetachReader(AsyncFileReader* reader);
void Stop();
DWORD WINAPI Run(void* parameter);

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

}  // namespace CompletionWorker
}  // namespace wave_module
