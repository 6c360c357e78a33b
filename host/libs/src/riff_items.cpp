#include "riff_items.h"

#include <algorithm>
#include <cstring>

#include "corvex/time_code.h"
#include "little_endian.h"

namespace corvex {
namespace {

using host_libs::LoadU32;
using host_libs::LoadU64;
using host_libs::StoreU32;
using host_libs::StoreU64;

constexpr ChunkId kRiff = MakeChunkId("RIFF");
constexpr ChunkId kRf64 = MakeChunkId("RF64");
constexpr ChunkId kBw64 = MakeChunkId("BW64");
constexpr ChunkId kWave = MakeChunkId("WAVE");
constexpr ChunkId kDs64 = MakeChunkId("ds64");
constexpr ChunkId kData = MakeChunkId("data");
constexpr ChunkId kJunk = MakeChunkId("JUNK");
constexpr uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
constexpr uint64_t kChunkHeaderBytes = 8;
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
constexpr uint64_t kLargestRiffSize = 0xFFFFFFFFu;
constexpr uint64_t kLargestRf64Size = uint64_t(INT64_MAX) - kChunkHeaderBytes;
// ds64 body: RIFF size, data size, sample count (64-bit each), table length,
// then table entries of an identifier and a 64-bit size.
constexpr uint32_t kDs64FixedBytes = 28;
constexpr uint32_t kDs64EntryBytes = 12;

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
    const uint32_t entries = std::min(LoadU32(header + 32), (bodySize - kDs64FixedBytes) / kDs64EntryBytes);
    uint64_t at = kRiffHeaderBytes + sizeof header;
    for (uint32_t i = 0; i < entries && at + kDs64EntryBytes <= layout.fileLength;
         ++i, at += kDs64EntryBytes) {
        uint8_t entry[kDs64EntryBytes];
        if (const int32_t status = ReadBytes(file, at, entry, sizeof entry); status != kVfwOk) return status;
        ds64.table.emplace_back(LoadU32(entry), LoadU64(entry + 4));
    }
    return kVfwOk;
}

}  // namespace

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
    uint64_t at = kRiffHeaderBytes;
    while (at + kChunkHeaderBytes <= extent) {
        uint8_t chunk[kChunkHeaderBytes];
        if (const int32_t status = ReadBytes(file, at, chunk, sizeof chunk); status != kVfwOk) return status;
        ChildChunk child{LoadU32(chunk), at, LoadU32(chunk + 4), false};
        if (rf64 && child.size == kSizeInDs64) {
            // The data chunk's size has a field of its own; others are in the table.
            if (child.id == kData) {
                child.size = ds64.dataSize;
                child.sizedByDs64 = true;
            }
            for (const auto& [id, size] : ds64.table) {
                if (child.sizedByDs64 || id != child.id) continue;
                child.size = size;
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

// The range every writer locks: the RIFF header, whose size field each
// append rewrites.
constexpr DWORD kWriterLockBytes = kRiffHeaderBytes;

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

    // The item can only go where no byte of the file stands: right after the
    // RIFF chunk's last child, which must end the file.
    if (layout_.truncated || layout_.riffEnd > layout_.fileLength) return kVfwNotWave;
    const uint64_t appendAt = layout_.childrenEnd;
    // The children tile the RIFF body; the size field may leave out the
    // last child's pad byte.
    if (appendAt != layout_.riffEnd && appendAt != layout_.riffEnd + 1) return kVfwNotWave;
    if (layout_.fileLength <= appendAt) return kVfwOk;

    // Bytes after the RIFF chunk. An append that was cut short (a kill, a
    // full disk) leaves one filler chunk there, whole or in part, that the
    // RIFF size does not count: no reader ever saw it, so it goes. Anything
    // else belongs to someone else and stays.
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
    if (!interrupted) return kVfwNotAtEnd;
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

int32_t RiffEditor::Append(ChunkId id, const void* body, uint32_t size) {
    if (body == nullptr && size != 0) return kVfwBadArgument;
    const uint64_t appendAt = layout_.childrenEnd;
    const uint64_t originalLength = layout_.fileLength;
    const uint64_t newEnd = appendAt + kChunkHeaderBytes + size + (size & 1);
    if (newEnd - kChunkHeaderBytes > (layout_.sizeInDs64 ? kLargestRf64Size : kLargestRiffSize)) {
        return kVfwBadArgument;
    }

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

int32_t RiffEditor::Retire(const ChildChunk& child) {
    // A rename would part the chunk from its ds64 size.
    if (child.sizedByDs64) return kVfwProtectedChunk;
    uint8_t junk[4];
    StoreU32(junk, kJunk);
    return Write(child.headerAt, junk, sizeof junk);
}

int32_t RiffEditor::Replace(ChunkId id, const void* body, uint32_t size) {
    const std::vector<ChildChunk> before = layout_.children;
    if (const int32_t status = Append(id, body, size); status != kVfwOk) return status;
    // Older copies are retired only once the new one is in place, so the
    // file holds the item, old or new, whichever write fails; readers take
    // the last copy.
    for (const ChildChunk& child : before) {
        if (child.id != id) continue;
        if (const int32_t status = Retire(child); status != kVfwOk) return status;
    }
    for (std::size_t i = 0; i + 1 < layout_.children.size(); ++i) {
        if (layout_.children[i].id == id) layout_.children[i].id = kJunk;
    }
    return kVfwOk;
}

}  // namespace corvex
