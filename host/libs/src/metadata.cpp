// Metadata items of a WAVE file: one chunk each, named by their identifier,
// or, for the INFO codes, one item of the LIST INFO chunk.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvex/broadcast_wave.h"
#include "corvex/time_code.h"
#include "descriptive_chunks.h"
#include "little_endian.h"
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

// INFO lists are a few kilobytes; one past this is refused rather than held.
constexpr uint64_t kLargestInfoList = 16u << 20;

bool IsInfoList(HANDLE file, const ChildChunk& child, int32_t* status) {
    *status = kVfwOk;
    if (child.id != corvex::kListChunk || child.size < 4) return false;
    uint8_t type[4];
    *status = corvex::ReadBytes(file, child.bodyAt(), type, 4);
    return *status == kVfwOk && std::memcmp(type, "INFO", 4) == 0;
}

// The LIST chunks of type INFO, in file order, with their items.
struct InfoLists {
    std::vector<ChildChunk> chunks;
    // Every list's items in order; a later list's item of the same code wins.
    std::vector<InfoItem> items;
};

int32_t ReadInfoLists(HANDLE file, const corvex::RiffLayout& layout, InfoLists* lists) {
    // Where each code stands in items, so the merge is linear in the items.
    std::unordered_map<uint32_t, std::size_t> where;
    for (const ChildChunk& child : layout.children) {
        int32_t status;
        if (!IsInfoList(file, child, &status)) {
            if (status != kVfwOk) return status;
            continue;
        }
        if (child.size > kLargestInfoList) return kVfwTooLarge;
        Body body;
        if (status = corvex::ReadBody(file, child, &body); status != kVfwOk) return status;
        lists->chunks.push_back(child);
        std::vector<InfoItem> listed =
            corvex::ParseInfoList(body.data(), body.size()).value_or(std::vector<InfoItem>());
        corvex::CountParseSteps(listed.size());
        for (InfoItem& item : listed) {
            if (const auto earlier = where.find(item.id); earlier != where.end()) {
                lists->items[earlier->second].text = std::move(item.text);
            } else {
                where.emplace(item.id, lists->items.size());
                lists->items.push_back(std::move(item));
            }
        }
    }
    return kVfwOk;
}

// The last item of the code in any INFO list. A list past the size held in
// memory is walked by its item headers, so only the text asked for is read.
int32_t GetInfoItem(HANDLE file, uint32_t id, void* buffer, uint32_t* size) {
    corvex::PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    corvex::RiffLayout layout;
    if (const int32_t status = corvex::ReadRiffLayout(file, &layout); status != kVfwOk) return status;
    std::optional<std::string> text;
    std::optional<std::pair<uint64_t, uint32_t>> farText;  // position, length
    for (const ChildChunk& child : layout.children) {
        int32_t status;
        if (!IsInfoList(file, child, &status)) {
            if (status != kVfwOk) return status;
            continue;
        }
        if (child.size <= kLargestInfoList) {
            Body body;
            if (status = corvex::ReadBody(file, child, &body); status != kVfwOk) return status;
            const auto listed = corvex::ParseInfoList(body.data(), body.size());
            if (!listed) continue;
            corvex::CountParseSteps(listed->size());
            for (const InfoItem& item : *listed) {
                if (item.id != id) continue;
                text = item.text;
                farText.reset();
            }
            continue;
        }
        uint64_t steps = 0;
        // As ParseInfoList: an item running past the list ends it.
        for (uint64_t at = 4; at + 8 <= child.size; ++steps) {
            uint8_t header[8];
            if (status = corvex::ReadBytes(file, child.bodyAt() + at, header, 8); status != kVfwOk)
                return status;
            const uint32_t length = host_libs::LoadU32(header + 4);
            if (length > child.size - at - 8) break;
            if (host_libs::LoadU32(header) == id) {
                farText = {child.bodyAt() + at + 8, length};
                text.reset();
            }
            at += 8 + uint64_t(length) + (length & 1);
        }
        corvex::CountParseSteps(steps);
    }
    if (farText) {
        if (farText->second > kLargestInfoList) return kVfwTooLarge;
        text = std::string(farText->second, '\0');
        if (!text->empty()) {
            if (const int32_t status = corvex::ReadBytes(file, farText->first, text->data(), farText->second);
                status != kVfwOk) {
                return status;
            }
        }
        text->resize(strnlen(text->data(), text->size()));
    }
    if (!text) return kVfwNotFound;
    const uint32_t room = *size;
    *size = uint32_t(text->size());
    if (room < text->size() || (buffer == nullptr && !text->empty())) return kVfwBufferTooSmall;
    if (!text->empty()) std::memcpy(buffer, text->data(), text->size());
    return kVfwOk;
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

    // The new list, every item merged into it, goes in before the old ones
    // are retired; those go in file order, so that each item reads old or
    // new whichever write fails, and new once no old list follows the new
    // one (for a removal: once none holds the item).
    std::optional<uint64_t> newAt;
    if (!items.empty()) {
        const std::vector<uint8_t> body = corvex::BuildInfoList(items);
        if (body.size() > UINT32_MAX) return kVfwTooLarge;
        uint64_t at = 0;
        if (const int32_t status = editor.Place(corvex::kListChunk, body.data(), uint32_t(body.size()), &at);
            status != kVfwOk) {
            return status;
        }
        newAt = at;
    }
    for (const ChildChunk& list : lists.chunks) {
        const int32_t status = editor.Retire(list.headerAt);
        if (status == kVfwOk) continue;
        // The lists as they stand now tell whether the item already reads new.
        InfoLists now;
        if (ReadInfoLists(file, editor.layout(), &now) == kVfwOk) {
            const auto item = std::find_if(now.items.begin(), now.items.end(),
                                           [&](const InfoItem& i) { return i.id == id; });
            if (text.empty() ? item == now.items.end() : item != now.items.end() && item->text == text)
                return kVfwOk;
        }
        if (newAt) editor.Retire(*newAt);
        return status;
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

extern "C" uint64_t vfwParseSteps(void) { return corvex::ParseSteps(); }
