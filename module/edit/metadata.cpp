#include "edit/metadata.h"

#include <cstdint>
#include <cstring>

#include "corvex/time_code.h"

namespace wave_module {
namespace {

// The four-character code with its first character (lowest address) in the
// most significant byte, as the library's set call takes it.
uint32_t FirstCharacterHigh(const MetadataItem& item) {
    uint8_t b[4];
    std::memcpy(b, &item.type, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

MediaStatus GetMetaData(HANDLE file, MetadataItem& item) {
    // The cell starts with the caller's size: the room behind the buffer.
    uint32_t size = item.size;
    const MediaStatus status{vfwGetMetaData(file, item.type, item.buffer, &size)};
    item.size = size;
    return status;
}

MediaStatus SetMetaData(HANDLE file, const MetadataItem& item) {
    return MediaStatus{vfwSetMetaData(file, FirstCharacterHigh(item), item.buffer, item.size)};
}

}  // namespace wave_module
