#include "edit/time_code.h"

#include <cstdint>
#include <cstring>

#include "corvex/time_code.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

using namespace wave_import;

// Copies at most limit characters of a text that may lack its NUL within
// sourceCapacity bytes, and ends the copy with a NUL.
void CopyBounded(char* destination, const char* source, std::size_t sourceCapacity, std::size_t limit) {
    std::size_t length = strnlen(source, sourceCapacity);
    if (length > limit) length = limit;
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

}  // namespace

ModuleResult GetTimeCode(HANDLE file, TimeCodeRecord& record) {
    // Each buffer starts empty, so that one the library leaves alone is
    // copied as an empty string and not as whatever the stack held.
    char string1[20] = {};
    char string2[20] = {};
    char string3[40] = {};
    char string4[40] = {};
    char string5[256] = {};
    int32_t numbers[4] = {};  // received, not used
    const MediaStatus found{vfwGetTimeCode(file, string1, &numbers[0], &numbers[1], string2, &numbers[2],
                                           &numbers[3], string3, string4, string5)};
    // A file that cannot be read is not reported as one without time code;
    // the record is then left as it was.
    if (found.failed() && found != MediaStatus{kVfwNotFound}) return resFileUnreadable;

    CopyBounded(record.string1, string1, sizeof string1, kTimeCodeLimits[0]);
    CopyBounded(record.string2, string2, sizeof string2, kTimeCodeLimits[1]);
    CopyBounded(record.string3, string3, sizeof string3, kTimeCodeLimits[2]);
    CopyBounded(record.string4, string4, sizeof string4, kTimeCodeLimits[3]);
    CopyBounded(record.string5, string5, sizeof string5, kTimeCodeLimits[4]);
    return resOk;
}

ModuleResult SetTimeCode(HANDLE file, const TimeCodeRecord& record) {
    // Zero everywhere, the bytes after each string's NUL included.
    TimeCodeBlock block{};
    CopyBounded(block.string1, record.string1, sizeof record.string1, kTimeCodeLimits[0]);
    CopyBounded(block.string2, record.string2, sizeof record.string2, kTimeCodeLimits[1]);
    CopyBounded(block.string3, record.string3, sizeof record.string3, kTimeCodeLimits[2]);
    CopyBounded(block.string4, record.string4, sizeof record.string4, kTimeCodeLimits[3]);
    CopyBounded(block.string5, record.string5, sizeof record.string5, kTimeCodeLimits[4]);
    // A store the library refuses (a file opened read only, a failed write)
    // is reported, not taken for done.
    if (MediaStatus{vfwAddTimeData(file, &block)}.failed()) return resIoFailed;
    return resOk;
}

}  // namespace wave_module
