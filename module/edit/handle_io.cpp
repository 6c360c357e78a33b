/*
 * Writes land at the handle's current position, which seeks and writes both move, so call order
 * matters.
 */
#include "edit/handle_io.h"

#include "base/little_endian.h"

namespace wave_module {

bool WriteAll(HANDLE file, const void* bytes, uint32_t count, uint32_t* written) {
    DWORD done = 0;
    const BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
    // After a failed write, a reported count above the request becomes 0.
    if (written != nullptr) *written = ok ? done : (done <= count ? done : 0);
    return ok && done == count;
}

bool SeekTo(HANDLE file, int64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool WriteU32At(HANDLE file, int64_t position, uint32_t value) {
    uint8_t field[4];
    StoreU32(field, value);
    // A failed seek writes nothing; success leaves the handle just past the field.
    return SeekTo(file, position) && WriteAll(file, field, 4);
}

}  // namespace wave_module
