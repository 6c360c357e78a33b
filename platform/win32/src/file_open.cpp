// Opening and deleting files by UTF-16 path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "fault_gate.h"
#include "file_object.h"
#include "handle_table.h"
#include "last_error.h"
#include "share_registry.h"
#include "utf16_path.h"

namespace win32k {
namespace {

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0666) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens path as the disposition says; *existed tells whether the file was
// there before. Truncation is left to the caller, after the share check, so
// that an open refused for sharing never destroys the file's contents.
int OpenForDisposition(const std::string& path, int flags, DWORD disposition, mode_t mode, bool* existed) {
    if (disposition == CREATE_NEW) {
        *existed = false;
        return OpenRetrying(path, flags | O_CREAT | O_EXCL, mode);
    }
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        *existed = true;
        return OpenRetrying(path, flags);
    }
    // CREATE_ALWAYS and OPEN_ALWAYS: the callers learn whether the file was
    // there (ERROR_ALREADY_EXISTS), so the two cases are told apart by trying
    // each; another process may create or delete it in between.
    for (;;) {
        int fd = OpenRetrying(path, flags);
        if (fd >= 0 || errno != ENOENT) {
            *existed = true;
            return fd;
        }
        fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) {
            *existed = false;
            return fd;
        }
    }
}

// ENOENT stands for both of the platform's "not found" errors; the missing
// part is a directory when the parent does not exist.
DWORD NotFoundError(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat parent {};
    std::string parentPath = path.substr(0, slash);
    if (::stat(parentPath.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

DWORD PathError(int posixError, const std::string& path) {
    if (posixError == ENOENT) return NotFoundError(path);
    return ErrorFromErrno(posixError);
}

// Clears the O_NONBLOCK that guarded the open and, for an unbuffered handle,
// asks for direct I/O. Returns whether direct I/O is on; file systems that
// cannot do it (EINVAL) leave ordinary I/O in place.
bool SetTransferMode(int fd, bool unbuffered) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags &= ~O_NONBLOCK;
    if (unbuffered && !DirectIoRefused() && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) return true;
    ::fcntl(fd, F_SETFL, flags);
    return false;
}

HANDLE FailOpen(DWORD error) {
    SetError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace
}  // namespace win32k

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* /*security*/,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::CreateFileW)) return INVALID_HANDLE_VALUE;
    if (path == nullptr || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return FailOpen(ERROR_INVALID_PARAMETER);
    if (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)
        return FailOpen(ERROR_INVALID_PARAMETER);

    std::string utf8;
    try {
        if (!Utf16PathToUtf8(path, &utf8)) return FailOpen(ERROR_INVALID_PARAMETER);
    } catch (const std::bad_alloc&) {
        return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (utf8.empty()) return FailOpen(ERROR_PATH_NOT_FOUND);

    const bool reads = (access & GENERIC_READ) != 0;
    // Truncation needs a writable descriptor even when the handle may only
    // read; WriteFile checks the handle's own access, not the descriptor's.
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool writes = (access & GENERIC_WRITE) != 0 || truncates;
    int posixFlags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    // O_NONBLOCK keeps the open of a FIFO from hanging; it is cleared at once.
    posixFlags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

    bool existed = false;
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0 ? 0600 : 0666;
    int fd = OpenForDisposition(utf8, posixFlags, disposition, mode, &existed);
    if (fd < 0) return FailOpen(PathError(errno, utf8));

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        DWORD error = ErrorFromErrno(errno);
        ::close(fd);
        return FailOpen(error);
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        return FailOpen(ERROR_ACCESS_DENIED);
    }

    std::shared_ptr<FileObject> file;
    try {
        file = std::make_shared<FileObject>(fd, FileId{static_cast<uint64_t>(status.st_dev), status.st_ino},
                                            access, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
                                            (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0,
                                            S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    // From here the object owns the descriptor and its share record.
    if (DWORD error = file->JoinShare(shareMode); error != ERROR_SUCCESS) return FailOpen(error);
    if (truncates && existed && ::ftruncate(fd, 0) != 0) return FailOpen(ErrorFromErrno(errno));
    file->directIo = SetTransferMode(fd, file->unbuffered);

    HANDLE handle = InsertHandle(file);
    if (handle == nullptr) return FailOpen(ERROR_TOO_MANY_OPEN_FILES);
    bool reportsExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI DeleteFileW(LPCWSTR path) {
    using namespace win32k;
    if (path == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string utf8;
    try {
        if (!Utf16PathToUtf8(path, &utf8)) {
            SetError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } catch (const std::bad_alloc&) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (utf8.empty()) {
        SetError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // lstat: deleting a symbolic link removes the link, not its target.
    struct stat status {};
    if (::lstat(utf8.c_str(), &status) != 0) {
        SetError(PathError(errno, utf8));
        return FALSE;
    }
    if (S_ISDIR(status.st_mode)) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD error = DeleteIfShared(FileId{static_cast<uint64_t>(status.st_dev), status.st_ino}, utf8);
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
