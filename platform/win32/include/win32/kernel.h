// Kernel services of the module's platform: files, completion ports, threads,
// waits, interlocked counters and global memory, with the platform's
// semantics and error numbers. Declarations written for this project.
#pragma once

#if defined(_WIN32)
// The real kernel, through the toolchain's headers.
#include "win32/windows_kernel.h"
#else

#include <cstddef>
#include <cstdint>

#define WINAPI __attribute__((stdcall))

extern "C" {

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;
using HGLOBAL = void*;

static_assert(sizeof(HANDLE) == 4 && sizeof(ULONG_PTR) == 4, "32-bit platform");

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
static_assert(sizeof(OVERLAPPED) == 20);

struct SECURITY_ATTRIBUTES;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A file created with it is readable and writable by its owner alone (mode
// 0600) until it is replaced into place or its attributes are set NORMAL.
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
// LockFileEx flags.
inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
// MoveFileExW flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// Seek origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// Error numbers reported by GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Completion status left in OVERLAPPED.Internal.
inline constexpr ULONG_PTR STATUS_SUCCESS = 0;
inline constexpr ULONG_PTR STATUS_END_OF_FILE = 0xC0000011u;

// Unbuffered (FILE_FLAG_NO_BUFFERING) transfers need file offsets, lengths
// and buffer addresses that are multiples of this many bytes.
inline constexpr DWORD kUnbufferedAlignment = 4096;

// Thread creation and priorities.
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr int32_t THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int32_t THREAD_PRIORITY_NORMAL = 0;
inline constexpr int32_t THREAD_PRIORITY_IDLE = -15;
inline constexpr int32_t THREAD_PRIORITY_LOWEST = -2;
inline constexpr int32_t THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int32_t THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int32_t THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Global memory flags.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_SHARE = 0x2000;

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(void* parameter);

// Files. A handle that is not open is INVALID_HANDLE_VALUE.
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                      OVERLAPPED* overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD WINAPI GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL WINAPI DeleteFileW(LPCWSTR path);
// Makes the handle's current position the end of the file, cutting it short
// or extending it with zeros; needs write access.
BOOL WINAPI SetEndOfFile(HANDLE file);
// Byte-range locks of an open file. A lock belongs to the handle that took
// it and conflicts with the locks of every other handle, in this process or
// another; an exclusive lock conflicts with any lock on an overlapping
// range, shared locks only with exclusive ones. The range may lie past the
// end of the file. Without LOCKFILE_FAIL_IMMEDIATELY the call waits until
// the range is free; with it a conflict fails with ERROR_LOCK_VIOLATION.
// Here locks bind only lockers: a read or write without a lock is not
// checked against them; an exclusive lock needs a handle open for writing,
// a shared one a handle open for reading (else ERROR_ACCESS_DENIED); and a
// conflict with the same handle's own lock fails at once, without waiting.
BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* overlapped);
BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                         OVERLAPPED* overlapped);
// Renames existing to newName, in one step: newName names either the file it
// named before or the moved one, never neither. With MOVEFILE_REPLACE_EXISTING
// a file of that name is replaced, otherwise the move fails with
// ERROR_ALREADY_EXISTS; a file open without FILE_SHARE_DELETE, at either
// name, refuses the move (ERROR_SHARING_VIOLATION). MOVEFILE_WRITE_THROUGH
// returns once the file's data and the new name are on the disk.
BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
// Moves replacement over replaced as MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH does (and counts as that
// call for the fault hooks), after giving it the attributes of the file it
// replaces: here that file's permission bits, without the set-user-ID and
// set-group-ID bits. ERROR_FILE_NOT_FOUND when replaced does not exist.
// backup, exclude and reserved must be null, flags 0.
BOOL WINAPI ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, void* exclude,
                         void* reserved);
// FILE_ATTRIBUTE_NORMAL gives a regular file the permission bits of a new
// file (0666 less the umask), which ends FILE_ATTRIBUTE_TEMPORARY's; other
// attributes are refused (ERROR_INVALID_PARAMETER).
BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL WINAPI CloseHandle(HANDLE object);

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Completion ports. fileHandle INVALID_HANDLE_VALUE with existingPort null
// creates a new port.
HANDLE WINAPI CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR key,
                                     DWORD concurrentThreads);
BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, DWORD* bytesTransferred, ULONG_PTR* key,
                                      OVERLAPPED** overlapped, DWORD milliseconds);
BOOL WINAPI PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR key,
                                       OVERLAPPED* overlapped);

// Threads and waits.
HANDLE WINAPI CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           void* parameter, DWORD flags, DWORD* threadId);
BOOL WINAPI SetThreadPriority(HANDLE thread, int32_t priority);
int32_t WINAPI GetThreadPriority(HANDLE thread);
DWORD WINAPI ResumeThread(HANDLE thread);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
void WINAPI Sleep(DWORD milliseconds);

// Interlocked counters; each returns the resulting value (Exchange and
// CompareExchange return the earlier value).
LONG WINAPI InterlockedIncrement(LONG volatile* target);
LONG WINAPI InterlockedDecrement(LONG volatile* target);
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// Global memory. A moveable block's handle is distinct from its address;
// GlobalLock gives the address and counts locks.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
void* WINAPI GlobalLock(HGLOBAL memory);
BOOL WINAPI GlobalUnlock(HGLOBAL memory);
HGLOBAL WINAPI GlobalHandle(const void* address);
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

}  // extern "C"

#endif  // !_WIN32
