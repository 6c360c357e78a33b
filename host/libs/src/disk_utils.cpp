#include "tarn/disk_utils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "unicode.h"
#include "win32/kernel.h"

namespace Tarn::DiskUtils {
namespace {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_INVALID_FUNCTION;
}

int32_t Fail(DWORD error) {
    SetLastError(error);
    return -1;
}

}  // namespace

int32_t GetEfficientDiskBufferSizeFromPath(const char16_t* path, uint32_t* size) {
    if (path == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::string utf8;
    host_libs::AppendUtf8(utf8, path, std::char_traits<char16_t>::length(path));
    if (utf8.empty()) return Fail(ERROR_PATH_NOT_FOUND);

    // The kernel stand-in keeps the platform's rule for unbuffered transfers
    // whatever the file system needs, so this is the least alignment; a file
    // system that needs more (a device with larger sectors) raises it.
    uint32_t alignment = kUnbufferedAlignment;
    struct statx info {};
    if (statx(AT_FDCWD, utf8.c_str(), 0, STATX_TYPE | STATX_DIOALIGN, &info) == 0) {
        // Only regular files report it; zero means no direct I/O, where the
        // stand-in falls back to ordinary reads under the same rule.
        if ((info.stx_mask & STATX_DIOALIGN) != 0 && S_ISREG(info.stx_mode)) {
            alignment = std::max({alignment, info.stx_dio_mem_align, info.stx_dio_offset_align});
        }
        *size = alignment;
        return 0;
    }
    if (errno != ENOENT) return Fail(ErrorFromErrno(errno));

    // A file that does not exist yet: its directory must.
    const std::size_t slash = utf8.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : utf8.substr(0, slash);
    struct stat directoryInfo {};
    if (stat(directory.c_str(), &directoryInfo) != 0) return Fail(ErrorFromErrno(errno));
    if (!S_ISDIR(directoryInfo.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    *size = alignment;
    return 0;
}

}  // namespace Tarn::DiskUtils
