// Metadata items of a WAVE file, one chunk each, named by their identifier.
#include <new>

#include "corvex/time_code.h"
#include "riff_items.h"

namespace {

// Identifiers are four printable ASCII characters; anything else would make
// a chunk that other readers take for damage.
bool IsPrintableId(corvex::ChunkId id) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint8_t c = uint8_t(id >> shift);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

extern "C" int32_t vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size) {
    if (size == nullptr) return kVfwBadArgument;
    const corvex::ChunkId id = type;
    if (id == corvex::kTimeCodeChunk) return kVfwProtectedChunk;
    try {
        corvex::ItemChunk chunk;
        if (const int32_t status = corvex::FindItem(file, id, &chunk); status != kVfwOk) return status;
        // *size is the room behind buffer; the answer is always the item's size.
        // An empty item needs no buffer.
        const uint32_t room = *size;
        *size = chunk.size;
        if (room < chunk.size || (buffer == nullptr && chunk.size != 0)) return kVfwBufferTooSmall;
        return corvex::ReadItemBody(file, chunk, buffer, chunk.size);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}

extern "C" int32_t vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size) {
    const corvex::ChunkId id = corvex::ChunkIdFromFirstCharacterHigh(type);
    if (!IsPrintableId(id)) return kVfwBadArgument;
    if (corvex::IsReservedChunk(id)) return kVfwProtectedChunk;
    try {
        return corvex::WriteItem(file, id, buffer, size);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}
