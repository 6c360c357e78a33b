#include "tarn/disk_utils.h"

#include <algorithm>
#include <string>

#include "win32/kernel.h"

namespace Tarn::DiskUtils {
namespace {

int32_t Fail(DWORD error) {
    SetLastError(error);
    return -1;
}

// The path's directory: the path itself names a file that does not exist yet.
std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    return path.substr(0, slash + 1);
}

}  // namespace

int32_t GetEfficientDiskBufferSizeFromPath(const char16_t* path, uint32_t* size) {
    if (path == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring wide(reinterpret_cast<const wchar_t*>(path));
    if (wide.empty()) return Fail(ERROR_PATH_NOT_FOUND);

    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return Fail(error);
        const DWORD directory = GetFileAttributesW(DirectoryOf(wide).c_str());
        if (directory == INVALID_FILE_ATTRIBUTES) return Fail(GetLastError());
        if ((directory & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(ERROR_PATH_NOT_FOUND);
    }

    // Unbuffered transfers need whole sectors of the volume that holds the
    // path; the least alignment asked for covers every common sector size.
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1)) return Fail(GetLastError());
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        return Fail(GetLastError());
    }
    *size = std::max<uint32_t>(kUnbufferedAlignment, bytesPerSector);
    return 0;
}

}  // namespace Tarn::DiskUtils
