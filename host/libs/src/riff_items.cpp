#include "riff_items.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "corvex/time_code.h"
#include "little_endian.h"

namespace corvex {
namespace {

using host_libs::LoadU32;
using host_libs::LoadU64;
using host_libs::StoreU32;
using host_libs::StoreU64;

constexpr ChunkId kJunk = MakeChunkId("JUNK");
constexpr ChunkId kFillers[] = {MakeChunkId("JUNK"), MakeChunkId("junk"), MakeChunkId("PAD "),
                                MakeChunkId("FLLR")};
constexpr uint64_t kLargestRf64Size = uint64_t(INT64_MAX) - kChunkHeaderBytes;
// ds64 table entries: an identifier and a 64-bit size.
constexpr uint32_t kDs64EntryBytes = 12;
// Real files list a few chunks in the ds64 table; a table claiming more is
// read this far, so a crafted count costs no more than this.
constexpr uint32_t kLargestDs64Table = 4096;
// Headers are read in blocks of this size, so a walk of many small chunks
// costs one read per block, not one per chunk.
constexpr uint32_t kWalkBlockBytes = 64u << 10;

constexpr ChunkId kReserved[] = {
    MakeChunkId("RIFF"), MakeChunkId("RIFX"), MakeChunkId("RF64"), MakeChunkId("BW64"),
    MakeChunkId("LIST"), MakeChunkId("fmt "), MakeChunkId("data"), MakeChunkId("fact"),
    MakeChunkId("ds64"), MakeChunkId("wavl"), MakeChunkId("slnt"), MakeChunkId("movi"),
    MakeChunkId("JUNK"), MakeChunkId("junk"), MakeChunkId("PAD "), MakeChunkId("FLLR"),
};

bool SeekTo(HANDLE file, uint64_t position) {
    LARGE_INTEGER target{};
    target.QuadPart = int64_t(position);
    return SetFilePointerEx(file, target, nullptr, FILE_BEGIN) != 0;
}

int32_t WriteAt(HANDLE file, uint64_t position, const void* source, uint32_t count) {
    if (!SeekTo(file, position)) return kVfwIoError;
    DWORD written = 0;
    if (!WriteFile(file, source, count, &written, nullptr)) {
        return GetLastError() == ERROR_ACCESS_DENIED ? kVfwReadOnly : kVfwIoError;
    }
    return written == count ? kVfwOk : kVfwIoError;
}

// The 64-bit sizes an RF64 file keeps in its ds64 chunk.
struct Ds64 {
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
    std::vector<std::pair<ChunkId, uint64_t>> table;
};

int32_t ReadDs64(HANDLE file, RiffLayout& layout, Ds64& ds64) {
    uint8_t header[kChunkHeaderBytes + kDs64FixedBytes];
    if (layout.fileLength < kRiffHeaderBytes + sizeof header) return kVfwNotWave;
    if (const int32_t status = ReadBytes(file, kRiffHeaderBytes, header, sizeof header); status != kVfwOk) {
        return status;
    }
    const uint32_t bodySize = LoadU32(header + 4);
    if (LoadU32(header) != kDs64 || bodySize < kDs64FixedBytes) return kVfwNotWave;
    ds64.riffSize = LoadU64(header + 8);
    ds64.dataSize = LoadU64(header + 16);
    layout.ds64RiffSizeAt = kRiffHeaderBytes + kChunkHeaderBytes;
    // Entries beyond the chunk's own size are not read.
    uint64_t entries = std::min(LoadU32(header + 32), (bodySize - kDs64FixedBytes) / kDs64EntryBytes);
    const uint64_t at = kRiffHeaderBytes + sizeof header;
    entries = std::min<uint64_t>({entries, kLargestDs64Table, (layout.fileLength - at) / kDs64EntryBytes});
    std::vector<uint8_t> table(std::size_t(entries) * kDs64EntryBytes);
    if (!table.empty()) {
        if (const int32_t status = ReadBytes(file, at, table.data(), uint32_t(table.size()));
            status != kVfwOk)
            return status;
    }
    for (std::size_t i = 0; i < table.size(); i += kDs64EntryBytes) {
        ds64.table.emplace_back(LoadU32(&table[i]), LoadU64(&table[i + 4]));
    }
    return kVfwOk;
}

// Reads chunk headers through a block it refills only when a header lies
// outside it.
class HeaderReader {
public:
    HeaderReader(HANDLE file, uint64_t extent) : file_(file), extent_(extent) {}

    int32_t Read(uint64_t at, uint8_t (&header)[kChunkHeaderBytes]) {
        if (at < start_ || at + kChunkHeaderBytes > start_ + block_.size()) {
            block_.resize(std::size_t(std::min<uint64_t>(kWalkBlockBytes, extent_ - at)));
            start_ = at;
            if (const int32_t status = ReadBytes(file_, at, block_.data(), uint32_t(block_.size()));
                status != kVfwOk) {
                block_.clear();
                return status;
            }
        }
        std::memcpy(header, block_.data() + (at - start_), kChunkHeaderBytes);
        return kVfwOk;
    }

private:
    HANDLE file_;
    uint64_t extent_;
    uint64_t start_ = 0;
    std::vector<uint8_t> block_;
};

std::atomic<uint64_t> parseSteps{0};

}  // namespace

void CountParseSteps(uint64_t steps) { parseSteps.fetch_add(steps, std::memory_order_relaxed); }
uint64_t ParseSteps() { return parseSteps.load(std::memory_order_relaxed); }

bool IsFillerChunk(ChunkId id) {
    return std::find(std::begin(kFillers), std::end(kFillers), id) != std::end(kFillers);
}

bool IsReservedChunk(ChunkId id) {
    for (const ChunkId reserved : kReserved) {
        if (id == reserved) return true;
    }
    return id == kTimeCodeChunk;
}

const ChildChunk* RiffLayout::Last(ChunkId id) const {
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (child->id == id) return &*child;
    }
    return nullptr;
}

int32_t ReadBytes(HANDLE file, uint64_t position, void* destination, uint32_t count) {
    if (!SeekTo(file, position)) return kVfwIoError;
    DWORD read = 0;
    if (!ReadFile(file, destination, count, &read, nullptr) || read != count) return kVfwIoError;
    return kVfwOk;
}

int32_t ReadRiffLayout(HANDLE file, RiffLayout* out) {
    RiffLayout& layout = *out;
    layout = RiffLayout{};
    LARGE_INTEGER none{};
    LARGE_INTEGER length{};
    if (!SetFilePointerEx(file, none, &length, FILE_END)) return kVfwIoError;
    layout.fileLength = uint64_t(length.QuadPart);
    if (layout.fileLength < kRiffHeaderBytes) return kVfwNotWave;

    uint8_t header[kRiffHeaderBytes];
    if (const int32_t status = ReadBytes(file, 0, header, sizeof header); status != kVfwOk) return status;
    const ChunkId form = LoadU32(header);
    const bool rf64 = form == kRf64 || form == kBw64;
    if ((form != kRiff && !rf64) || LoadU32(header + 8) != kWave) return kVfwNotWave;
    Ds64 ds64;
    if (rf64) {
        if (const int32_t status = ReadDs64(file, layout, ds64); status != kVfwOk) return status;
    }
    const uint32_t riffSize = LoadU32(header + 4);
    layout.sizeInDs64 = rf64 && riffSize == kSizeInDs64;
    if (layout.sizeInDs64 && ds64.riffSize > kLargestRf64Size) return kVfwNotWave;
    layout.riffEnd = kChunkHeaderBytes + (layout.sizeInDs64 ? ds64.riffSize : riffSize);
    if (layout.riffEnd < kRiffHeaderBytes) return kVfwNotWave;

    // A RIFF size beyond the file (a recording cut short) still lets the
    // chunks that are there be read. Each step moves forward by at least a
    // header, so the walk ends on any input.
    const uint64_t extent = std::min(layout.riffEnd, layout.fileLength);
    // The first entry of an identifier sizes its chunks.
    std::unordered_map<ChunkId, uint64_t> tableSizes;
    for (const auto& [id, size] : ds64.table) tableSizes.emplace(id, size);
    HeaderReader reader(file, extent);
    uint64_t at = kRiffHeaderBytes;
    uint64_t steps = 0;
    while (at + kChunkHeaderBytes <= extent) {
        ++steps;
        uint8_t chunk[kChunkHeaderBytes];
        if (const int32_t status = reader.Read(at, chunk); status != kVfwOk) return status;
        ChildChunk child{LoadU32(chunk), at, LoadU32(chunk + 4), false};
        if (rf64 && child.size == kSizeInDs64) {
            // The data chunk's size has a field of its own; others are in the table.
            if (child.id == kData) {
                child.size = ds64.dataSize;
                child.sizedByDs64 = true;
            } else if (const auto sized = tableSizes.find(child.id); sized != tableSizes.end()) {
                child.size = sized->second;
                child.sizedByDs64 = true;
            }
        }
        if (child.size > extent || at + kChunkHeaderBytes + child.size > extent) {
            layout.truncated = true;
            layout.truncatedId = child.id;
            break;
        }
        layout.children.push_back(child);
        // Chunks start at even offsets: an odd body is followed by a pad byte.
        at += kChunkHeaderBytes + child.size + (child.size & 1);
    }
    CountParseSteps(steps);
    layout.childrenEnd = at;
    return kVfwOk;
}

int32_t FindItem(HANDLE file, ChunkId id, ItemChunk* found) {
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    RiffLayout layout;
    if (const int32_t status = ReadRiffLayout(file, &layout); status != kVfwOk) return status;
    // The last copy is the current one; if that one is cut off, the item is
    // damaged rather than absent.
    if (layout.truncated && layout.truncatedId == id) return kVfwNotWave;
    const ChildChunk* child = layout.Last(id);
    if (child == nullptr) return kVfwNotFound;
    if (child->size > UINT32_MAX) return kVfwBufferTooSmall;
    found->bodyAt = child->bodyAt();
    found->size = uint32_t(child->size);
    return kVfwOk;
}

int32_t ReadItemBody(HANDLE file, const ItemChunk& chunk, void* destination, uint32_t count) {
    if (count > chunk.size) return kVfwBadArgument;
    if (count == 0) return kVfwOk;
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    return ReadBytes(file, chunk.bodyAt, destination, count);
}

RiffEditor::~RiffEditor() {
    if (locked_) {
        OVERLAPPED at{};
        UnlockFileEx(file_, 0, kWriterLockBytes, 0, &at);
    }
    if (positionHeld_) SetFilePointerEx(file_, savedPosition_, nullptr, FILE_BEGIN);
}

int32_t RiffEditor::Begin() {
    LARGE_INTEGER none{};
    positionHeld_ = SetFilePointerEx(file_, none, &savedPosition_, FILE_CURRENT) != 0;
    if (!positionHeld_) return kVfwIoError;
    OVERLAPPED at{};
    if (!LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, kWriterLockBytes, 0, &at)) {
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED: return kVfwReadOnly;
            case ERROR_LOCK_VIOLATION: return kVfwBusy;
            default: return kVfwIoError;
        }
    }
    locked_ = true;
    if (const int32_t status = ReadRiffLayout(file_, &layout_); status != kVfwOk) return status;

    // Items go among the RIFF chunk's children, which must tile it.
    if (layout_.truncated || layout_.riffEnd > layout_.fileLength) return kVfwNotWave;
    const uint64_t appendAt = layout_.childrenEnd;
    // The size field may leave out the last child's pad byte.
    if (appendAt != layout_.riffEnd && appendAt != layout_.riffEnd + 1) return kVfwNotWave;
    if (layout_.fileLength <= appendAt) return kVfwOk;

    // Bytes after the RIFF chunk. An append that was cut short (a kill, a
    // full disk) leaves one filler chunk there, whole or in part, that the
    // RIFF size does not count: no reader ever saw it, so it goes. Anything
    // else belongs to someone else and stays; it only bars an append.
    const uint64_t tail = layout_.fileLength - appendAt;
    uint8_t header[kChunkHeaderBytes] = {};
    const uint32_t headerBytes = uint32_t(std::min<uint64_t>(tail, sizeof header));
    if (const int32_t status = Read(appendAt, header, headerBytes); status != kVfwOk) return status;
    uint8_t junk[4];
    StoreU32(junk, kJunk);
    bool interrupted = std::memcmp(header, junk, std::min<uint32_t>(headerBytes, 4)) == 0;
    if (interrupted && headerBytes == kChunkHeaderBytes) {
        const uint64_t size = LoadU32(header + 4);
        interrupted = tail <= kChunkHeaderBytes + size + (size & 1);
    }
    if (!interrupted) {
        foreignTail_ = true;
        return kVfwOk;
    }
    return CutTo(appendAt);
}

int32_t RiffEditor::Read(uint64_t position, void* destination, uint32_t count) {
    return count == 0 ? kVfwOk : ReadBytes(file_, position, destination, count);
}

int32_t RiffEditor::Write(uint64_t position, const void* source, uint32_t count) {
    return WriteAt(file_, position, source, count);
}

int32_t RiffEditor::Patch(uint64_t position, const void* source, uint32_t count) {
    return Write(position, source, count);
}

int32_t RiffEditor::WriteZeros(uint64_t position, uint64_t count) {
    static const uint8_t kZeros[kWalkBlockBytes] = {};
    while (count > 0) {
        const uint32_t part = uint32_t(std::min<uint64_t>(count, sizeof kZeros));
        if (const int32_t status = Write(position, kZeros, part); status != kVfwOk) return status;
        position += part;
        count -= part;
    }
    return kVfwOk;
}

int32_t RiffEditor::CutTo(uint64_t length) {
    if (!SeekTo(file_, length) || !SetEndOfFile(file_)) return kVfwIoError;
    layout_.fileLength = length;
    return kVfwOk;
}

int32_t RiffEditor::WriteRiffSize(uint64_t riffSize) {
    uint8_t bytes[8];
    if (layout_.sizeInDs64) {
        StoreU64(bytes, riffSize);
        return Write(layout_.ds64RiffSizeAt, bytes, 8);
    }
    StoreU32(bytes, uint32_t(riffSize));
    return Write(4, bytes, 4);
}

// A failed write may have left the layout in memory behind the file's.
int32_t RiffEditor::Resync(int32_t status) {
    RiffLayout fresh;
    if (ReadRiffLayout(file_, &fresh) == kVfwOk) layout_ = std::move(fresh);
    return status;
}

std::optional<std::size_t> RiffEditor::IndexAt(uint64_t headerAt) const {
    for (std::size_t i = 0; i < layout_.children.size(); ++i) {
        if (layout_.children[i].headerAt == headerAt) return i;
    }
    return std::nullopt;
}

bool RiffEditor::MayTake(std::size_t index) const {
    const ChildChunk& child = layout_.children[index];
    if (!IsFillerChunk(child.id) || child.sizedByDs64) return false;
    if (std::find(staged_.begin(), staged_.end(), child.headerAt) != staged_.end()) return false;
    // The filler right after a plain RIFF header is the room a recorder
    // keeps for a ds64 chunk, should the file outgrow 4 GiB.
    return !(index == 0 && layout_.ds64RiffSizeAt == 0);
}

// The filler the item fits best: exactly, or with room left for a filler
// header after it; before the data chunk if any fits there.
std::optional<std::size_t> RiffEditor::RoomFor(uint32_t size, uint64_t notBefore) const {
    const uint64_t padded = uint64_t(size) + (size & 1);
    // Some readers of RF64 files step over a chunk before the data without
    // its pad byte: an odd item goes after the data there.
    const bool oddInRf64 = (size & 1) != 0 && layout_.ds64RiffSizeAt != 0;
    std::optional<std::size_t> best;
    bool bestBeforeData = false;
    bool beforeData = true;
    for (std::size_t i = 0; i < layout_.children.size(); ++i) {
        const ChildChunk& child = layout_.children[i];
        if (child.id == kData) beforeData = false;
        if (!MayTake(i) || (beforeData && oddInRf64) || child.headerAt <= notBefore) continue;
        const uint64_t room = child.size + (child.size & 1);
        if (room != padded && room < padded + kChunkHeaderBytes) continue;
        const bool better = !best || (beforeData && !bestBeforeData) ||
                            (beforeData == bestBeforeData && child.size < layout_.children[*best].size);
        if (better) {
            best = i;
            bestBeforeData = beforeData;
        }
    }
    return best;
}

int32_t RiffEditor::AppendAllowed(uint64_t newEnd) const {
    if (foreignTail_) return kVfwNotAtEnd;
    // Readers take a data chunk of size 0 (a recording that was never
    // finished) as reaching the end of the file: chunks after it would
    // play as audio.
    for (const ChildChunk& child : layout_.children) {
        if (child.id == kData && child.size == 0) return kVfwNoRoom;
    }
    if (newEnd - kChunkHeaderBytes > (layout_.sizeInDs64 ? kLargestRf64Size : kLargestRiffSize)) {
        return kVfwTooLarge;
    }
    return kVfwOk;
}

int32_t RiffEditor::PlaceInFiller(std::size_t index, ChunkId id, const void* body, uint32_t size) {
    const ChildChunk room = layout_.children[index];
    const uint64_t padded = uint64_t(size) + (size & 1);
    const uint64_t left = room.size + (room.size & 1) - padded;
    // Everything below is written inside the filler's body, where no reader
    // looks, until the rename: a failure leaves filler.
    int32_t status = kVfwOk;
    if (left != 0) {
        uint8_t rest[kChunkHeaderBytes];
        StoreU32(rest, kJunk);
        StoreU32(rest + 4, uint32_t(left - kChunkHeaderBytes));
        status = Write(room.bodyAt() + padded, rest, sizeof rest);
    }
    if (status == kVfwOk && size != 0) status = Write(room.bodyAt(), body, size);
    if (status == kVfwOk && (size & 1) != 0) {
        const uint8_t pad = 0;
        status = Write(room.bodyAt() + size, &pad, 1);
    }
    if (status == kVfwOk && size != room.size) {
        uint8_t sizeField[4];
        StoreU32(sizeField, size);
        status = Write(room.headerAt + 4, sizeField, sizeof sizeField);
    }
    if (status != kVfwOk) return Resync(status);
    layout_.children[index].size = size;
    if (left != 0) {
        layout_.children.insert(layout_.children.begin() + std::ptrdiff_t(index) + 1,
                                ChildChunk{kJunk, room.bodyAt() + padded, left - kChunkHeaderBytes, false});
    }
    uint8_t name[4];
    StoreU32(name, id);
    if (const int32_t renamed = Write(room.headerAt, name, sizeof name); renamed != kVfwOk) return renamed;
    layout_.children[index].id = id;
    return kVfwOk;
}

int32_t RiffEditor::Append(ChunkId id, const void* body, uint32_t size) {
    const uint64_t appendAt = layout_.childrenEnd;
    const uint64_t originalLength = layout_.fileLength;
    const uint64_t newEnd = appendAt + kChunkHeaderBytes + size + (size & 1);
    if (const int32_t allowed = AppendAllowed(newEnd); allowed != kVfwOk) return allowed;

    // The chunk goes in as filler, past the RIFF chunk's end where no reader
    // looks; the size patch makes it part of the file and only the rename
    // then makes it the item. A failure before the size patch cuts the file
    // back; one after it leaves the filler, and the old item, in place.
    uint8_t prefix[1 + kChunkHeaderBytes] = {};
    const uint32_t padBefore = uint32_t(appendAt - originalLength);  // 0, or a missing pad byte
    StoreU32(prefix + padBefore, kJunk);
    StoreU32(prefix + padBefore + 4, size);
    int32_t status = Write(originalLength, prefix, padBefore + kChunkHeaderBytes);
    if (status == kVfwOk && size != 0) status = Write(appendAt + kChunkHeaderBytes, body, size);
    if (status == kVfwOk && (size & 1) != 0) {
        const uint8_t pad = 0;
        status = Write(newEnd - 1, &pad, 1);
    }
    if (status == kVfwOk) status = WriteRiffSize(newEnd - kChunkHeaderBytes);
    if (status != kVfwOk) {
        // Whatever stays behind is a filler tail that the next editor cuts off.
        CutTo(originalLength);
        return status;
    }
    const uint64_t originalRiffEnd = layout_.riffEnd;
    layout_.fileLength = newEnd;
    layout_.riffEnd = newEnd;
    layout_.childrenEnd = newEnd;
    layout_.children.push_back({kJunk, appendAt, size, false});

    uint8_t name[4];
    StoreU32(name, id);
    if (const int32_t renamed = Write(appendAt, name, sizeof name); renamed != kVfwOk) {
        // Counted filler is harmless, but the file as it was is better: the
        // size goes back (a write over bytes that exist, which a full disk
        // still allows) and the filler is cut off.
        if (WriteRiffSize(originalRiffEnd - kChunkHeaderBytes) == kVfwOk) {
            layout_.riffEnd = originalRiffEnd;
            layout_.childrenEnd = appendAt;
            layout_.children.pop_back();
            CutTo(originalLength);
        }
        return renamed;
    }
    layout_.children.back().id = id;
    return kVfwOk;
}

int32_t RiffEditor::Place(ChunkId id, const void* body, uint32_t size, uint64_t* at, uint64_t notBefore) {
    if (body == nullptr && size != 0) return kVfwBadArgument;
    if (const std::optional<std::size_t> room = RoomFor(size, notBefore)) {
        const uint64_t headerAt = layout_.children[*room].headerAt;
        const int32_t status = PlaceInFiller(*room, id, body, size);
        if (status == kVfwOk) *at = headerAt;
        return status;
    }
    const uint64_t appendAt = layout_.childrenEnd;
    const int32_t status = Append(id, body, size);
    if (status == kVfwOk) *at = appendAt;
    return status;
}

// Filler beside the child at index joins it, as one chunk whose size
// covers both: one size write each, after which the absorbed header is
// zeroed.
void RiffEditor::MergeFiller(std::size_t index) {
    auto mergeable = [&](std::size_t i) { return MayTake(i); };
    auto join = [&](std::size_t first) {
        ChildChunk& a = layout_.children[first];
        const ChildChunk& b = layout_.children[first + 1];
        const uint64_t joined = (a.endAt() - a.bodyAt()) + kChunkHeaderBytes + b.size;
        if (joined > UINT32_MAX) return false;
        uint8_t sizeField[4];
        StoreU32(sizeField, uint32_t(joined));
        if (Write(a.headerAt + 4, sizeField, sizeof sizeField) != kVfwOk) return false;
        const uint64_t absorbedAt = b.headerAt;
        a.size = joined;
        layout_.children.erase(layout_.children.begin() + std::ptrdiff_t(first) + 1);
        WriteZeros(absorbedAt, kChunkHeaderBytes);
        return true;
    };
    if (index + 1 < layout_.children.size() && mergeable(index + 1)) join(index);
    if (index > 0 && mergeable(index - 1) && join(index - 1)) --index;
}

// Retired filler that ends the file after the data chunk goes: it was
// appended there by an earlier write, and the file returns to its length.
void RiffEditor::CutTrailingFiller(std::size_t index) {
    if (index + 1 != layout_.children.size() || foreignTail_) return;
    const ChildChunk last = layout_.children[index];
    if (!MayTake(index) || last.endAt() != layout_.fileLength) return;
    bool afterData = false;
    for (std::size_t i = 0; i < index; ++i) afterData = afterData || layout_.children[i].id == kData;
    if (!afterData) return;
    // Once the RIFF size leaves it out, the filler is a tail that any
    // editor cuts off.
    if (WriteRiffSize(last.headerAt - kChunkHeaderBytes) != kVfwOk) return;
    layout_.children.pop_back();
    layout_.riffEnd = last.headerAt;
    layout_.childrenEnd = last.headerAt;
    CutTo(last.headerAt);
}

int32_t RiffEditor::Retire(uint64_t headerAt) {
    const std::optional<std::size_t> index = IndexAt(headerAt);
    if (!index) return kVfwBadArgument;
    staged_.erase(std::remove(staged_.begin(), staged_.end(), headerAt), staged_.end());
    const ChildChunk child = layout_.children[*index];
    // A rename would part the chunk from its ds64 size.
    if (child.sizedByDs64) return kVfwProtectedChunk;
    uint8_t junk[4];
    StoreU32(junk, kJunk);
    if (const int32_t status = Write(child.headerAt, junk, sizeof junk); status != kVfwOk) return status;
    layout_.children[*index].id = kJunk;
    // The item is gone from here on; what follows only tidies, and a
    // failure leaves harmless filler.
    WriteZeros(child.bodyAt(), child.endAt() - child.bodyAt());
    MergeFiller(*index);
    if (const std::optional<std::size_t> merged = IndexAt(child.headerAt)) {
        CutTrailingFiller(*merged);
    } else if (*index > 0) {
        CutTrailingFiller(*index - 1);
    }
    return kVfwOk;
}

int32_t RiffEditor::Stage(const void* body, uint32_t size, uint64_t* at, uint64_t notBefore) {
    if (const int32_t status = Place(kJunk, body, size, at, notBefore); status != kVfwOk) return status;
    staged_.push_back(*at);
    return kVfwOk;
}

int32_t RiffEditor::Commit(uint64_t headerAt, ChunkId id) {
    const auto staged = std::find(staged_.begin(), staged_.end(), headerAt);
    const std::optional<std::size_t> index = IndexAt(headerAt);
    if (staged == staged_.end() || !index) return kVfwBadArgument;
    uint8_t name[4];
    StoreU32(name, id);
    if (const int32_t status = Write(headerAt, name, sizeof name); status != kVfwOk) return status;
    layout_.children[*index].id = id;
    staged_.erase(staged);
    return kVfwOk;
}

int32_t RiffEditor::Replace(ChunkId id, const void* body, uint32_t size) {
    std::vector<uint64_t> older;
    for (const ChildChunk& child : layout_.children) {
        if (child.id == id) {
            if (child.sizedByDs64) return kVfwProtectedChunk;
            older.push_back(child.headerAt);
        }
    }
    uint64_t placedAt = 0;
    if (const int32_t status = Place(id, body, size, &placedAt); status != kVfwOk) return status;
    // Readers take the last copy: the new one is the item once no older
    // copy follows it. Older copies go in file order, so retiring one never
    // brings back a copy older than the one it hid.
    for (const uint64_t headerAt : older) {
        const bool committed = std::none_of(older.begin(), older.end(), [&](uint64_t other) {
            return other > placedAt && IndexAt(other) && layout_.children[*IndexAt(other)].id == id;
        });
        const int32_t status = Retire(headerAt);
        if (status != kVfwOk && !committed) {
            // The old copy stays the item; the new one goes again.
            Retire(placedAt);
            return status;
        }
    }
    return kVfwOk;
}

}  // namespace corvex
