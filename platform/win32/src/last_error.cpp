/*
 * Keeps one last-error number for each thread and turns errno values into such numbers. SetError
 * and the exported SetLastError write the same thread-local variable that GetLastError reads, so
 * an error stored on one thread is not seen on another. ErrorFromErrno only translates: it stores
 * nothing, and its caller must pass the result on.
 */
#include "last_error.h"

#include <cerrno>

namespace win32k {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

void SetError(DWORD error) { t_lastError = error; }

DWORD ErrorFromErrno(int posixError, DWORD fallback) {
    switch (posixError) {
        // Zero does not become ERROR_SUCCESS: a caller that reports a failure while errno is unset
        // still gets its fallback, by default ERROR_GEN_FAILURE.
        case 0: return fallback;
        case ENOENT:
        case ENXIO:
        case ENODEV: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case EINVAL:
        case EOVERFLOW: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM:
        case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        default: return fallback;
    }
}

}  // namespace win32k

extern "C" {

DWORD WINAPI GetLastError() { return win32k::t_lastError; }

void WINAPI SetLastError(DWORD error) { win32k::t_lastError = error; }

}  // extern "C"
