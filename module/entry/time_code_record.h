// The host's time code record and the media library's five strings, each
// string held within the host's longest text for it.
#pragma once

#include <cstddef>
#include <cstring>

#include "corvex/time_code.h"
#include "wave_import/records.h"

namespace wave_module {

// Copies at most limit characters of a text that may lack its NUL within
// sourceCapacity bytes, and ends the copy with a NUL.
inline void CopyBounded(char* destination, const char* source, std::size_t sourceCapacity,
                        std::size_t limit) {
    std::size_t length = strnlen(source, sourceCapacity);
    if (length > limit) length = limit;
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

inline void CopyTimeCodeToRecord(const TimeCodeBlock& block, wave_import::TimeCodeRecord& record) {
    using wave_import::kTimeCodeLimits;
    CopyBounded(record.string1, block.string1, sizeof block.string1, kTimeCodeLimits[0]);
    CopyBounded(record.string2, block.string2, sizeof block.string2, kTimeCodeLimits[1]);
    CopyBounded(record.string3, block.string3, sizeof block.string3, kTimeCodeLimits[2]);
    CopyBounded(record.string4, block.string4, sizeof block.string4, kTimeCodeLimits[3]);
    CopyBounded(record.string5, block.string5, sizeof block.string5, kTimeCodeLimits[4]);
}

inline TimeCodeBlock TimeCodeOfRecord(const wave_import::TimeCodeRecord& record) {
    using wave_import::kTimeCodeLimits;
    // Zero everywhere, the bytes after each string's NUL included.
    TimeCodeBlock block{};
    CopyBounded(block.string1, record.string1, sizeof record.string1, kTimeCodeLimits[0]);
    CopyBounded(block.string2, record.string2, sizeof record.string2, kTimeCodeLimits[1]);
    CopyBounded(block.string3, record.string3, sizeof record.string3, kTimeCodeLimits[2]);
    CopyBounded(block.string4, record.string4, sizeof record.string4, kTimeCodeLimits[3]);
    CopyBounded(block.string5, record.string5, sizeof record.string5, kTimeCodeLimits[4]);
    return block;
}

}  // namespace wave_module
