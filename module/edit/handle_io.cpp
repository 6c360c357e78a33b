/*
 * Reports a failed or short write as false; seeks and writes move the handle's own position, so a
 * successful WriteU32At leaves it just past the field.
 */
#include "edit/handle_io.h"

namespace wave_module {

void PutU32(uint8_t* at, uint32_t value) {
    // Shifts fix the byte order whatever the machine's: 0x01020304 is stored as 04 03 02 01.
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

bool WriteAll(HANDLE file, const void* bytes, uint32_t count, uint32_t* written) {
    DWORD done = 0;
    const BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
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
    PutU32(field, value);
    return SeekTo(file, position) && WriteAll(file, field, 4);
}

}  // namespace wave_module
