#include "edit/time_code.h"

#include <cstdint>

#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

ModuleResult GetTimeCode(HANDLE file, TimeCodeBlock& strings) {
    // Each buffer starts empty, so that one the library leaves alone is
    // passed on as an empty string and not as whatever the stack held.
    TimeCodeBlock found{};
    int32_t numbers[4] = {};  // received, not used
    const MediaStatus status{vfwGetTimeCode(file, found.string1, &numbers[0], &numbers[1], found.string2,
                                            &numbers[2], &numbers[3], found.string3, found.string4,
                                            found.string5)};
    // A file that cannot be read is not reported as one without time code;
    // the strings are then left as they were.
    if (status.failed() && status != MediaStatus{kVfwNotFound}) return resFileUnreadable;
    strings = found;
    return resOk;
}

ModuleResult SetTimeCode(HANDLE file, const TimeCodeBlock& strings) {
    // A store the library refuses (a file opened read only, a failed write)
    // is reported, not taken for done.
    if (MediaStatus{vfwAddTimeData(file, &strings)}.failed()) return resIoFailed;
    return resOk;
}

}  // namespace wave_module
