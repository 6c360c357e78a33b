#include "edit/trim_room.h"

#include <algorithm>
#include <new>

#include "wave/chunk_index.h"
#include "wave/file_byte_source.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

// With nothing in the source, room for a bext with 1 KiB of coding history
// (1.6 KiB) and an iXML of 2 KiB, twice over: an edit writes an item's new
// copy beside the old one before it retires the old.
inline constexpr uint64_t kLeastRoom = 7680;
// A source with larger items than this gets this much; what does not fit
// then goes after the data, as the host's edit rule puts it.
inline constexpr uint64_t kMostRoom = 1u << 20;

bool CarriedByHost(uint32_t id) {
    static constexpr uint32_t kAudioOrFiller[] = {FourCC("fmt "), FourCC("data"), FourCC("fact"),
                                                  FourCC("ds64"), FourCC("JUNK"), FourCC("junk"),
                                                  FourCC("PAD "), FourCC("FLLR")};
    return std::find(std::begin(kAudioOrFiller), std::end(kAudioOrFiller), id) == std::end(kAudioOrFiller);
}

}  // namespace

ModuleResult MeasureSourceItems(HANDLE input, SourceItems* items) {
    *items = SourceItems{};
    FileByteSource source(input);
    ChunkIndex index;
    try {
        if (index.Scan(source).failed()) return wave_import::resIoFailed;
    } catch (const std::bad_alloc&) {
        return wave_import::resOutOfMemory;
    }
    for (const ChunkRecord& record : index.Records()) {
        // Children of the first RIFF chunk only, which is record 0.
        if (!record.parentIndex || *record.parentIndex != 0 || !CarriedByHost(record.id)) continue;
        // A list's record leaves out its 4-byte type, modulo 2^32.
        const uint64_t body = record.id == kIdList ? uint64_t(uint32_t(record.size + 4)) : record.size;
        const uint64_t bytes = 8 + body + (body & 1);
        items->bytes += bytes;
        items->largest = std::max(items->largest, bytes);
    }
    return wave_import::resOk;
}

uint64_t MetadataRoomFor(const SourceItems& items) {
    // Every item once, the largest once more beside its old copy while an
    // edit replaces it, and the header of the filler left over.
    const uint64_t wanted = items.bytes + items.largest + 8;
    return std::min(std::max(wanted, kLeastRoom), kMostRoom);
}

}  // namespace wave_module
