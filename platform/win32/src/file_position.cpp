// File position and size, with the platform's split 32-bit conventions.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fault_gate.h"
#include "file_object.h"
#include "handle_table.h"
#include "last_error.h"

namespace win32k {
namespace {

// The new position for distance from method's origin, or the error that
// refuses it. Nothing moves here. Caller holds the file's position lock.
DWORD ResolvePosition(const FileObject& file, int64_t distance, DWORD method, int64_t* target) {
    int64_t origin = 0;
    switch (method) {
        case FILE_BEGIN: break;
        case FILE_CURRENT:
            origin = file.seekable ? file.position : ::lseek(file.fd, 0, SEEK_CUR);
            if (origin < 0) return ErrorFromErrno(errno);
            break;
        case FILE_END: {
            struct stat status {};
            if (::fstat(file.fd, &status) != 0) return ErrorFromErrno(errno);
            origin = status.st_size;
            break;
        }
        default: return ERROR_INVALID_PARAMETER;
    }
    if (__builtin_add_overflow(origin, distance, target)) return ERROR_INVALID_PARAMETER;
    if (*target < 0) return ERROR_NEGATIVE_SEEK;
    return ERROR_SUCCESS;
}

DWORD MoveTo(FileObject& file, int64_t target) {
    if (file.seekable) {
        file.position = target;
        return ERROR_SUCCESS;
    }
    if (::lseek(file.fd, target, SEEK_SET) < 0) return ErrorFromErrno(errno, ERROR_INVALID_PARAMETER);
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace win32k

extern "C" {

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distanceLow, LONG* distanceHigh, DWORD method) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::SetFilePointer)) return INVALID_SET_FILE_POINTER;
    std::shared_ptr<FileObject> file = FindOrFail<FileObject>(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value; with one it
    // is the 64-bit value (high << 32) | low, low taken unsigned.
    int64_t distance =
        distanceHigh == nullptr
            ? static_cast<int64_t>(distanceLow)
            : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                   static_cast<uint32_t>(distanceLow));
    std::lock_guard lock(file->positionLock);
    int64_t target = 0;
    DWORD error = ResolvePosition(*file, distance, method, &target);
    // A caller without a high part cannot learn a position past 2^32 - 1, so
    // such a move is refused rather than reported truncated.
    if (error == ERROR_SUCCESS && distanceHigh == nullptr && target > static_cast<int64_t>(UINT32_MAX))
        error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS) error = MoveTo(*file, target);
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // A low part of 0xFFFFFFFF is a real position; the cleared error tells
    // it from INVALID_SET_FILE_POINTER.
    SetError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

BOOL WINAPI SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                             DWORD method) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::SetFilePointerEx)) return FALSE;
    std::shared_ptr<FileObject> file = FindOrFail<FileObject>(handle);
    if (!file) return FALSE;
    std::lock_guard lock(file->positionLock);
    int64_t target = 0;
    DWORD error = ResolvePosition(*file, distance.QuadPart, method, &target);
    if (error == ERROR_SUCCESS) error = MoveTo(*file, target);
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    if (newPosition != nullptr) newPosition->QuadPart = target;
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE handle) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::SetEndOfFile)) return FALSE;
    std::shared_ptr<FileObject> file = FindOrFail<FileObject>(handle);
    if (!file) return FALSE;
    if ((file->access & GENERIC_WRITE) == 0) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard lock(file->positionLock);
    const int64_t end = file->seekable ? file->position : ::lseek(file->fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(file->fd, end) != 0) {
        SetError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::GetFileSize)) return INVALID_FILE_SIZE;
    std::shared_ptr<FileObject> file = FindOrFail<FileObject>(handle);
    if (!file) return INVALID_FILE_SIZE;
    struct stat status {};
    if (::fstat(file->fd, &status) != 0) {
        SetError(ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    auto size = static_cast<uint64_t>(status.st_size);
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
    // As with SetFilePointer: a low part of 0xFFFFFFFF is a real size.
    SetError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

}  // extern "C"
