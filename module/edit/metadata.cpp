#include "edit/metadata.h"

#include <cstdint>
#include <cstring>

#include "corvex/time_code.h"
#include "wave_import/records.h"

namespace wave_module {
namespace {

using namespace wave_import;

// The four-character code with its first character (lowest address) in the
// most significant byte, as the library's set call takes it.
uint32_t FirstCharacterHigh(const MetadataRecord& record) {
    uint8_t b[4];
    std::memcpy(b, &record.type, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

MediaStatus GetMetaData(HANDLE file, MetadataRecord& record) {
    // The cell starts with the host's size: the room behind the buffer.
    uint32_t size = record.size;
    const MediaStatus status{vfwGetMetaData(file, record.type, record.buffer, &size)};
    record.size = size;
    return status;
}

MediaStatus SetMetaData(HANDLE file, const MetadataRecord& record) {
    return MediaStatus{vfwSetMetaData(file, FirstCharacterHigh(record), record.buffer, record.size)};
}

}  // namespace wave_module
