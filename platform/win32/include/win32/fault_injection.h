// Test hooks of the kernel stand-in: make a chosen call fail as the system
// would, count calls, and force the file-system refusal of direct I/O. Not a
// platform interface; reliability tests use it to reach failure paths that a
// healthy machine never takes. Everything is off until a test turns it on.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace win32_fault {

enum class Call : uint32_t {
    CreateFileW,
    ReadFile,
    WriteFile,
    SetFilePointer,
    SetFilePointerEx,
    GetFileSize,
    CreateIoCompletionPort,
    PostQueuedCompletionStatus,
    CreateThread,
    GlobalAlloc,
    GlobalLock,
    SetEndOfFile,
    LockFileEx,
    MoveFileExW,
};
inline constexpr uint32_t kCallKinds = static_cast<uint32_t>(Call::MoveFileExW) + 1;

// The nth call of that kind from now (1 = the next one) fails with error, once:
// it returns that call's failure value and leaves error for GetLastError.
// Starts counting if it was off. Arming a kind again replaces its earlier arm.
void FailNthCall(Call call, uint32_t nth, DWORD error);

// The nth ReadFile or WriteFile from now (1 = the next one) moves at most
// bytes bytes and reports success with the count it moved, once, as a
// transfer cut short by the file system would; for an unbuffered handle the
// count is rounded down to the unbuffered alignment. An overlapped transfer
// completes with the shortened count. Starts counting if it was off.
void ShortenNthCall(Call call, uint32_t nth, DWORD bytes);

// The nth call of that kind from now ends the process at once with status
// (_exit: no destructor, no buffered output, no atexit handler runs), before
// the call does anything, as a kill at that moment would. For crash-safety
// tests, which arm it in a child process. Starts counting if it was off.
void ExitAtNthCall(Call call, uint32_t nth, int status);

// Counts calls of every kind from now on without failing any.
void StartCounting();

// Calls of that kind since counting started (an injected failure counts).
uint32_t CallCount(Call call);

// While set, FILE_FLAG_NO_BUFFERING opens behave as on a file system that
// refuses direct I/O: they fall back to ordinary I/O and keep the alignment
// rules. Starts counting if it was off.
void RefuseDirectIo(bool refuse);

// True when the file handle really transfers with direct I/O (O_DIRECT).
bool UsesDirectIo(HANDLE file);

// Kernel objects the process holds at this moment: handles of open files,
// completion ports and threads, and global memory blocks not yet freed.
// Counted whether or not the hooks are on, so that a test can compare the
// numbers before and after the work it watches.
struct OpenObjects {
    uint32_t files = 0;
    uint32_t ports = 0;
    uint32_t threads = 0;
    uint32_t memoryBlocks = 0;

    bool operator==(const OpenObjects&) const = default;
};
OpenObjects CountOpenObjects();

// Disarms every failure, zeroes the counters, clears RefuseDirectIo and
// turns counting off.
void Reset();

}  // namespace win32_fault
