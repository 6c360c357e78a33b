// Moving a file to a new name, replacing the file there if asked, and the
// attributes a file takes in place of another.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "fault_gate.h"
#include "last_error.h"
#include "share_registry.h"
#include "utf16_path.h"

namespace win32k {
namespace {

BOOL Fail(DWORD error) {
    SetError(error);
    return FALSE;
}

// ERROR_SUCCESS with the UTF-8 form of path, or the error that names why not.
DWORD ToUtf8(LPCWSTR path, std::string* utf8) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    try {
        if (!Utf16PathToUtf8(path, utf8)) return ERROR_INVALID_PARAMETER;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return utf8->empty() ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
}

// The directory that holds path, for the sync that makes a rename durable.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// fsync of what path names; false with errno set when that fails.
bool SyncPath(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

DWORD NotFound(const std::string& path) {
    struct stat parent {};
    if (::stat(ParentOf(path).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// The process's umask, read where reading it leaves it alone: umask() sets
// it too, and a file another thread created meanwhile would miss it.
mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status != nullptr) {
        char line[128];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        }
        std::fclose(status);
    }
    return mode_t(mask & 0777);
}

}  // namespace
}  // namespace win32k

extern "C" {

BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::MoveFileExW)) return FALSE;
    if ((flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string from;
    std::string to;
    if (DWORD error = ToUtf8(existing, &from); error != ERROR_SUCCESS) return Fail(error);
    if (DWORD error = ToUtf8(newName, &to); error != ERROR_SUCCESS) return Fail(error);

    // lstat: a symbolic link is moved, not its target.
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0)
        return Fail(errno == ENOENT ? NotFound(from) : ErrorFromErrno(errno));
    struct stat target {};
    const bool targetExists = ::lstat(to.c_str(), &target) == 0;
    if (!targetExists && errno != ENOENT) return Fail(ErrorFromErrno(errno));
    if (targetExists && S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    if (targetExists && !replace) return Fail(ERROR_ALREADY_EXISTS);

    const bool writeThrough = (flags & MOVEFILE_WRITE_THROUGH) != 0;
    // The data reaches the disk before the name does, so that no crash
    // leaves the new name on a file whose bytes were never written.
    if (writeThrough && S_ISREG(source.st_mode) && !SyncPath(from, O_RDONLY))
        return Fail(ErrorFromErrno(errno, ERROR_WRITE_FAULT));

    const FileId sourceId{static_cast<uint64_t>(source.st_dev), source.st_ino};
    const FileId targetId{static_cast<uint64_t>(target.st_dev), target.st_ino};
    DWORD error = MoveIfShared(sourceId, targetExists ? &targetId : nullptr, from, to, replace);
    if (error == ERROR_FILE_NOT_FOUND) error = NotFound(to);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (writeThrough && !SyncPath(ParentOf(to), O_RDONLY | O_DIRECTORY))
        return Fail(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
    SetError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, void* exclude,
                         void* reserved) {
    using namespace win32k;
    if (backup != nullptr || flags != 0 || exclude != nullptr || reserved != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string to;
    std::string from;
    if (DWORD error = ToUtf8(replaced, &to); error != ERROR_SUCCESS) return Fail(error);
    if (DWORD error = ToUtf8(replacement, &from); error != ERROR_SUCCESS) return Fail(error);
    struct stat target {};
    if (::stat(to.c_str(), &target) != 0) return Fail(errno == ENOENT ? NotFound(to) : ErrorFromErrno(errno));
    // Set-id bits belong to the replaced program, not to new contents.
    if (::chmod(from.c_str(), target.st_mode & 0777) != 0)
        return Fail(errno == ENOENT ? NotFound(from) : ErrorFromErrno(errno));
    return MoveFileExW(replacement, replaced, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    using namespace win32k;
    if (attributes != FILE_ATTRIBUTE_NORMAL) return Fail(ERROR_INVALID_PARAMETER);
    std::string utf8;
    if (DWORD error = ToUtf8(path, &utf8); error != ERROR_SUCCESS) return Fail(error);
    if (::chmod(utf8.c_str(), 0666 & ~CurrentUmask()) != 0)
        return Fail(errno == ENOENT ? NotFound(utf8) : ErrorFromErrno(errno));
    SetError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
