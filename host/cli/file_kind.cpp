/*
 * Puts file modes, errno values and the calling thread's last system error into words for
 * messages. OpenFailure looks at the path afresh after the failed open and adds the module's own
 * result; LastSystemError goes by the thread's error code alone, so it must be called before
 * another kernel service replaces that code.
 */
#include "file_kind.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_common.h"
#include "win32/kernel.h"

namespace wavhost {

std::string KindOfFile(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    // Seen just for a mode from lstat, since stat follows links.
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string OpenFailure(const std::string& path, int32_t result, bool forWriting) {
    // The kernel services leave their reason on this thread, which is the
    // one the module opened the file on.
    const DWORD systemError = GetLastError();
    std::string reason;
    struct stat status {};
    // The checks go from the path itself to its type, then to permissions. A sharing violation is
    // reported only once those have found nothing.
    if (stat(path.c_str(), &status) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (access(path.c_str(), forWriting ? R_OK | W_OK : R_OK) != 0) {
        reason = std::strerror(errno);
    } else if (systemError == ERROR_SHARING_VIOLATION) {
        reason = forWriting ? "sharing violation: the file is open in another program"
                            : "sharing violation: the file is open for writing";
    }
    const std::string module = "the module answers " + ResultText(result);
    // Without a system reason the module's answer stands alone after the colon.
    return "cannot open " + path + ": " + (reason.empty() ? module : reason + "; " + module);
}

std::string LastSystemError() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return std::strerror(ENOENT);
        case ERROR_PATH_NOT_FOUND: return std::strerror(ENOTDIR);
        case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
        case ERROR_TOO_MANY_OPEN_FILES: return std::strerror(EMFILE);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return std::strerror(ENOMEM);
        case ERROR_WRITE_FAULT: return "write fault";
        case ERROR_READ_FAULT: return "read fault";
        case ERROR_SHARING_VIOLATION: return "sharing violation";
        case ERROR_HANDLE_EOF: return "the file ends early";
        case ERROR_DISK_FULL: return std::strerror(ENOSPC);
        case ERROR_FILE_TOO_LARGE: return std::strerror(EFBIG);
        case ERROR_GEN_FAILURE: return std::strerror(EIO);
    }
    // Any other code, zero included, gives an empty string, which callers can test for.
    return {};
}

}  // namespace wavhost
