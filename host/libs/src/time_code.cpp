// Time code: the five strings of a TimeCodeBlock, kept in a chunk of their
// own at the block's layout.
#include "corvex/time_code.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "riff_items.h"

namespace {

struct Field {
    std::size_t offset;
    std::size_t size;
};
constexpr Field kFields[5] = {
    {offsetof(TimeCodeBlock, string1), sizeof TimeCodeBlock::string1},
    {offsetof(TimeCodeBlock, string2), sizeof TimeCodeBlock::string2},
    {offsetof(TimeCodeBlock, string3), sizeof TimeCodeBlock::string3},
    {offsetof(TimeCodeBlock, string4), sizeof TimeCodeBlock::string4},
    {offsetof(TimeCodeBlock, string5), sizeof TimeCodeBlock::string5},
};
// The caller's buffers for the five strings, in bytes with the NUL.
constexpr std::size_t kResultSizes[5] = {20, 20, 40, 40, 256};

// Copies the text of a field that may lack its NUL, cut to fit capacity
// with its NUL, and clears the rest of the destination.
void CopyText(char* destination, std::size_t capacity, const char* source, std::size_t sourceSize) {
    const std::size_t length = std::min(strnlen(source, sourceSize), capacity - 1);
    std::memcpy(destination, source, length);
    std::memset(destination + length, 0, capacity - length);
}

}  // namespace

extern "C" int32_t vfwGetTimeCode(HANDLE file, char* string1, int32_t* number1, int32_t* number2,
                                  char* string2, int32_t* number3, int32_t* number4, char* string3,
                                  char* string4, char* string5) {
    char* const results[5] = {string1, string2, string3, string4, string5};
    // Every place is set, whatever the file holds, so no caller ever copies
    // a buffer this call left alone.
    for (int i = 0; i < 5; ++i) {
        if (results[i] != nullptr) results[i][0] = '\0';
    }
    for (int32_t* number : {number1, number2, number3, number4}) {
        if (number != nullptr) *number = 0;
    }

    uint8_t stored[sizeof(TimeCodeBlock)] = {};
    try {
        corvex::ItemChunk chunk;
        if (const int32_t status = corvex::FindItem(file, corvex::kTimeCodeChunk, &chunk); status != kVfwOk) {
            return status;
        }
        // A shorter body leaves the rest of the block empty; a longer one
        // carries nothing this layout knows.
        const uint32_t count = std::min<uint32_t>(chunk.size, sizeof stored);
        if (const int32_t status = corvex::ReadItemBody(file, chunk, stored, count); status != kVfwOk) {
            return status;
        }
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
    for (int i = 0; i < 5; ++i) {
        if (results[i] == nullptr) continue;
        CopyText(results[i], kResultSizes[i], reinterpret_cast<const char*>(stored) + kFields[i].offset,
                 kFields[i].size);
    }
    return kVfwOk;
}

extern "C" int32_t vfwAddTimeData(HANDLE file, const TimeCodeBlock* block) {
    if (block == nullptr) return kVfwBadArgument;
    // Stored with each string ended within its field and zeros after it, so
    // the chunk carries none of the caller's stray bytes.
    TimeCodeBlock clean{};
    const auto* source = reinterpret_cast<const char*>(block);
    auto* destination = reinterpret_cast<char*>(&clean);
    for (const Field& field : kFields) {
        CopyText(destination + field.offset, field.size, source + field.offset, field.size);
    }
    try {
        return corvex::WriteItem(file, corvex::kTimeCodeChunk, &clean, sizeof clean);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}
