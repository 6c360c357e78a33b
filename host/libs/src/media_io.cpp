/*
 * Reads through a file handle and moves its position, returning 0 or a Win32 error code as
 * int32_t. Position changes other than reading go through Seek, and MwPRead runs MwRead between
 * saving and restoring the position.
 */
#include "corvex/media_io.h"

#include <cstdint>

namespace {

// Gives the fallback when the failed call set no error, so that a failure isn't returned as 0,
// which means success.
int32_t LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return int32_t(error != ERROR_SUCCESS ? error : fallback);
}

bool Seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) {
    LARGE_INTEGER moveBy{};
    moveBy.QuadPart = distance;
    LARGE_INTEGER reached{};
    if (!SetFilePointerEx(file, moveBy, &reached, method)) return false;
    if (position != nullptr) *position = uint64_t(reached.QuadPart);
    return true;
}

}  // namespace

extern "C" int32_t MwRead(HANDLE file, void* destination, uint32_t count) {
    DWORD read = 0;
    if (!ReadFile(file, destination, count, &read, nullptr)) return LastErrorOr(ERROR_READ_FAULT);
    // A short read is reported as end of file, though the bytes that were read are already in
    // destination.
    return read == count ? 0 : int32_t(ERROR_HANDLE_EOF);
}

// With the handle at 100, reading 512 bytes at 4096 seeks to 4096, ends at 4608 and returns to
// 100.
extern "C" int32_t MwPRead(HANDLE file, void* destination, uint32_t count, const uint64_t* position) {
    if (position == nullptr || *position > uint64_t(INT64_MAX)) return int32_t(ERROR_INVALID_PARAMETER);
    uint64_t saved = 0;
    if (!Seek(file, 0, FILE_CURRENT, &saved)) return LastErrorOr(ERROR_INVALID_FUNCTION);
    if (!Seek(file, int64_t(*position), FILE_BEGIN, nullptr)) return LastErrorOr(ERROR_INVALID_FUNCTION);
    const int32_t status = MwRead(file, destination, count);
    // Restored whatever the read gave, so the caller's sequential reads on
    // the same handle carry on where they were.
    if (!Seek(file, int64_t(saved), FILE_BEGIN, nullptr) && status == 0) {
        return LastErrorOr(ERROR_INVALID_FUNCTION);
    }
    return status;
}

// The method is checked even when distance is null. newPosition may be null, and is written only
// when the seek succeeds.
extern "C" int32_t SetFilePointer64(HANDLE file, const int64_t* distance, uint64_t* newPosition,
                                    int32_t method) {
    DWORD origin = FILE_BEGIN;
    switch (method) {
        case 0: origin = FILE_BEGIN; break;
        case 1: origin = FILE_CURRENT; break;
        default: return int32_t(ERROR_INVALID_PARAMETER);
    }
    // No distance: stay, and report where the handle stands.
    if (distance == nullptr) {
        return Seek(file, 0, FILE_CURRENT, newPosition) ? 0 : LastErrorOr(ERROR_INVALID_FUNCTION);
    }
    return Seek(file, *distance, origin, newPosition) ? 0 : LastErrorOr(ERROR_INVALID_FUNCTION);
}
