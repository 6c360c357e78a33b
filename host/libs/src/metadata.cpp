// Metadata items of a WAVE file: one chunk each, named by their identifier,
// or, for the INFO codes, one item of the LIST INFO chunk.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corvex/broadcast_wave.h"
#include "corvex/time_code.h"
#include "descriptive_chunks.h"
#include "riff_items.h"

namespace {

using corvex::Body;
using corvex::ChildChunk;
using corvex::InfoItem;

// Identifiers are four printable ASCII characters; anything else would make
// a chunk that other readers take for damage.
bool IsPrintableId(corvex::ChunkId id) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint8_t c = uint8_t(id >> shift);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The LIST chunks of type INFO, in file order, with their items.
struct InfoLists {
    std::vector<ChildChunk> chunks;
    // Every list's items in order; a later list's item of the same code wins.
    std::vector<InfoItem> items;
};

int32_t ReadInfoLists(HANDLE file, const corvex::RiffLayout& layout, InfoLists* lists) {
    for (const ChildChunk& child : layout.children) {
        if (child.id != corvex::kListChunk || child.size < 4) continue;
        uint8_t type[4];
        if (const int32_t status = corvex::ReadBytes(file, child.bodyAt(), type, 4); status != kVfwOk)
            return status;
        if (std::memcmp(type, "INFO", 4) != 0) continue;
        Body body;
        if (const int32_t status = corvex::ReadBody(file, child, &body); status != kVfwOk) return status;
        lists->chunks.push_back(child);
        std::vector<InfoItem> listed =
            corvex::ParseInfoList(body.data(), body.size()).value_or(std::vector<InfoItem>());
        for (InfoItem& item : listed) {
            bool replaced = false;
            for (InfoItem& earlier : lists->items) {
                if (earlier.id == item.id) {
                    earlier.text = item.text;
                    replaced = true;
                }
            }
            if (!replaced) lists->items.push_back(std::move(item));
        }
    }
    return kVfwOk;
}

int32_t GetInfoItem(HANDLE file, uint32_t id, void* buffer, uint32_t* size) {
    corvex::PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    corvex::RiffLayout layout;
    if (const int32_t status = corvex::ReadRiffLayout(file, &layout); status != kVfwOk) return status;
    InfoLists lists;
    if (const int32_t status = ReadInfoLists(file, layout, &lists); status != kVfwOk) return status;
    for (const InfoItem& item : lists.items) {
        if (item.id != id) continue;
        const uint32_t room = *size;
        *size = uint32_t(item.text.size());
        if (room < item.text.size() || (buffer == nullptr && !item.text.empty())) return kVfwBufferTooSmall;
        if (!item.text.empty()) std::memcpy(buffer, item.text.data(), item.text.size());
        return kVfwOk;
    }
    return kVfwNotFound;
}

int32_t SetInfoItem(HANDLE file, uint32_t id, const void* buffer, uint32_t size) {
    if (buffer == nullptr && size != 0) return kVfwBadArgument;
    std::string text(static_cast<const char*>(buffer), size);
    // The stored form ends with a NUL; one given with the text is not a second.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.find('\0') != std::string::npos) return kVfwBadArgument;

    corvex::RiffEditor editor(file);
    if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
    InfoLists lists;
    if (const int32_t status = ReadInfoLists(file, editor.layout(), &lists); status != kVfwOk) return status;
    std::vector<InfoItem> items;
    bool placed = false;
    for (InfoItem& item : lists.items) {
        if (item.id != id) {
            items.push_back(std::move(item));
        } else if (!text.empty()) {
            items.push_back({id, text});
            placed = true;
        }
    }
    if (!placed && !text.empty()) items.push_back({id, text});

    // The new list goes in whole before the old ones are retired, so every
    // item reads old or new whichever write fails.
    if (!items.empty()) {
        const std::vector<uint8_t> body = corvex::BuildInfoList(items);
        if (body.size() > UINT32_MAX) return kVfwBadArgument;
        if (const int32_t status = editor.Append(corvex::kListChunk, body.data(), uint32_t(body.size()));
            status != kVfwOk) {
            return status;
        }
    }
    for (const ChildChunk& list : lists.chunks) {
        if (const int32_t status = editor.Retire(list); status != kVfwOk) return status;
    }
    return kVfwOk;
}

}  // namespace

extern "C" int32_t vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size) {
    if (size == nullptr) return kVfwBadArgument;
    const corvex::ChunkId id = type;
    if (id == corvex::kTimeCodeChunk) return kVfwProtectedChunk;
    try {
        if (corvex::IsInfoCode(id)) {
            // A chunk of that name outside the list (as earlier versions
            // stored such items) still answers when the list has none.
            if (const int32_t status = GetInfoItem(file, id, buffer, size); status != kVfwNotFound)
                return status;
        }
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
    if (buffer == nullptr && size != 0) return kVfwBadArgument;
    // A bext without its fixed fields would be read as a wrong time code.
    if (id == corvex::kBextChunk && size < corvex::kBextFixedBytes) return kVfwBadArgument;
    try {
        if (corvex::IsInfoCode(id)) return SetInfoItem(file, id, buffer, size);
        corvex::RiffEditor editor(file);
        if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
        return editor.Replace(id, buffer, size);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}
