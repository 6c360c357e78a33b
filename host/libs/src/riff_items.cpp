#include "riff_items.h"

#include <algorithm>
#include <vector>

#include "corvex/time_code.h"

namespace corvex {
namespace {

constexpr ChunkId kRiff = MakeChunkId("RIFF");
constexpr ChunkId kWave = MakeChunkId("WAVE");
constexpr ChunkId kJunk = MakeChunkId("JUNK");
constexpr uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
constexpr uint64_t kChunkHeaderBytes = 8;
constexpr uint64_t kLargestRiffSize = 0xFFFFFFFFu;

constexpr ChunkId kReserved[] = {
    MakeChunkId("RIFF"), MakeChunkId("RIFX"), MakeChunkId("RF64"), MakeChunkId("BW64"),
    MakeChunkId("LIST"), MakeChunkId("fmt "), MakeChunkId("data"), MakeChunkId("fact"),
    MakeChunkId("ds64"), MakeChunkId("wavl"), MakeChunkId("slnt"), MakeChunkId("movi"),
    MakeChunkId("JUNK"), MakeChunkId("junk"), MakeChunkId("PAD "), MakeChunkId("FLLR"),
};

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Holds the handle's position for the length of one call.
class PositionKeeper {
public:
    explicit PositionKeeper(HANDLE file) : file_(file) {
        LARGE_INTEGER none{};
        held_ = SetFilePointerEx(file_, none, &saved_, FILE_CURRENT) != 0;
    }
    ~PositionKeeper() {
        if (held_) SetFilePointerEx(file_, saved_, nullptr, FILE_BEGIN);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;
    bool held() const { return held_; }

private:
    HANDLE file_;
    LARGE_INTEGER saved_{};
    bool held_ = false;
};

bool SeekTo(HANDLE file, uint64_t position) {
    LARGE_INTEGER target{};
    target.QuadPart = int64_t(position);
    return SetFilePointerEx(file, target, nullptr, FILE_BEGIN) != 0;
}

int32_t ReadAt(HANDLE file, uint64_t position, void* destination, uint32_t count) {
    if (!SeekTo(file, position)) return kVfwIoError;
    DWORD read = 0;
    if (!ReadFile(file, destination, count, &read, nullptr) || read != count) return kVfwIoError;
    return kVfwOk;
}

int32_t WriteAt(HANDLE file, uint64_t position, const void* source, uint32_t count) {
    if (!SeekTo(file, position)) return kVfwIoError;
    DWORD written = 0;
    if (!WriteFile(file, source, count, &written, nullptr)) {
        return GetLastError() == ERROR_ACCESS_DENIED ? kVfwReadOnly : kVfwIoError;
    }
    return written == count ? kVfwOk : kVfwIoError;
}

struct ChildChunk {
    ChunkId id;
    uint64_t headerAt;
    uint32_t size;
};

// The direct children of the first RIFF WAVE chunk. Positions are 64-bit, so
// no size field can wrap them, and each step moves forward by at least a
// header, so the walk ends on any input.
struct Layout {
    uint64_t fileLength = 0;
    uint64_t riffEnd = 0;     // 8 + the RIFF size field
    uint64_t childrenEnd = 0; // the padded end of the last whole child
    bool truncated = false;   // a child's body runs past the readable extent
    ChunkId truncatedId = 0;
    std::vector<ChildChunk> children;
};

int32_t ReadLayout(HANDLE file, Layout& layout) {
    LARGE_INTEGER none{};
    LARGE_INTEGER length{};
    if (!SetFilePointerEx(file, none, &length, FILE_END)) return kVfwIoError;
    layout.fileLength = uint64_t(length.QuadPart);
    if (layout.fileLength < kRiffHeaderBytes) return kVfwNotWave;

    uint8_t header[kRiffHeaderBytes];
    if (const int32_t status = ReadAt(file, 0, header, sizeof header); status != kVfwOk) return status;
    if (LoadU32(header) != kRiff || LoadU32(header + 8) != kWave) return kVfwNotWave;
    layout.riffEnd = kChunkHeaderBytes + LoadU32(header + 4);
    if (layout.riffEnd < kRiffHeaderBytes) return kVfwNotWave;

    // A RIFF size beyond the file (a recording cut short) still lets the
    // chunks that are there be read.
    const uint64_t extent = std::min(layout.riffEnd, layout.fileLength);
    uint64_t at = kRiffHeaderBytes;
    while (at + kChunkHeaderBytes <= extent) {
        uint8_t chunk[kChunkHeaderBytes];
        if (const int32_t status = ReadAt(file, at, chunk, sizeof chunk); status != kVfwOk) return status;
        const ChildChunk child{LoadU32(chunk), at, LoadU32(chunk + 4)};
        const uint64_t bodyEnd = at + kChunkHeaderBytes + child.size;
        if (bodyEnd > extent) {
            layout.truncated = true;
            layout.truncatedId = child.id;
            break;
        }
        layout.children.push_back(child);
        // Chunks start at even offsets: an odd body is followed by a pad byte.
        at = bodyEnd + (child.size & 1);
    }
    layout.childrenEnd = at;
    return kVfwOk;
}

}  // namespace

bool IsReservedChunk(ChunkId id) {
    for (const ChunkId reserved : kReserved) {
        if (id == reserved) return true;
    }
    return id == kTimeCodeChunk;
}

int32_t FindItem(HANDLE file, ChunkId id, ItemChunk* found) {
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    Layout layout;
    if (const int32_t status = ReadLayout(file, layout); status != kVfwOk) return status;
    // The last copy is the current one; if that one is cut off, the item is
    // damaged rather than absent.
    if (layout.truncated && layout.truncatedId == id) return kVfwNotWave;
    for (auto child = layout.children.rbegin(); child != layout.children.rend(); ++child) {
        if (child->id != id) continue;
        found->bodyAt = child->headerAt + kChunkHeaderBytes;
        found->size = child->size;
        return kVfwOk;
    }
    return kVfwNotFound;
}

int32_t ReadItemBody(HANDLE file, const ItemChunk& chunk, void* destination, uint32_t count) {
    if (count > chunk.size) return kVfwBadArgument;
    if (count == 0) return kVfwOk;
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    return ReadAt(file, chunk.bodyAt, destination, count);
}

int32_t WriteItem(HANDLE file, ChunkId id, const void* body, uint32_t size) {
    if (body == nullptr && size != 0) return kVfwBadArgument;
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    Layout layout;
    if (const int32_t status = ReadLayout(file, layout); status != kVfwOk) return status;

    // The item can only go where no byte of the file stands: right after the
    // RIFF chunk's last child, which must end the file.
    if (layout.truncated || layout.riffEnd > layout.fileLength) return kVfwNotWave;
    const uint64_t appendAt = layout.childrenEnd;
    // The children tile the RIFF body; the size field may leave out the
    // last child's pad byte.
    if (appendAt != layout.riffEnd && appendAt != layout.riffEnd + 1) return kVfwNotWave;
    if (layout.fileLength > appendAt) return kVfwNotAtEnd;
    const uint64_t newEnd = appendAt + kChunkHeaderBytes + size + (size & 1);
    if (newEnd - kChunkHeaderBytes > kLargestRiffSize) return kVfwBadArgument;

    // The body goes in first, past the RIFF chunk's end where no reader
    // looks; only the size patch then makes it part of the file. A write that
    // fails before it leaves the file as it was.
    uint8_t prefix[1 + kChunkHeaderBytes] = {};
    const uint32_t padBefore = uint32_t(appendAt - layout.fileLength);  // 0, or a missing pad byte
    StoreU32(prefix + padBefore, id);
    StoreU32(prefix + padBefore + 4, size);
    if (const int32_t status = WriteAt(file, layout.fileLength, prefix, padBefore + kChunkHeaderBytes);
        status != kVfwOk) {
        return status;
    }
    if (size != 0) {
        if (const int32_t status = WriteAt(file, appendAt + kChunkHeaderBytes, body, size); status != kVfwOk) {
            return status;
        }
    }
    if ((size & 1) != 0) {
        const uint8_t pad = 0;
        if (const int32_t status = WriteAt(file, newEnd - 1, &pad, 1); status != kVfwOk) return status;
    }
    uint8_t riffSize[4];
    StoreU32(riffSize, uint32_t(newEnd - kChunkHeaderBytes));
    if (const int32_t status = WriteAt(file, 4, riffSize, sizeof riffSize); status != kVfwOk) return status;

    // Older copies are retired only once the new one is in place, so the
    // file holds the item, old or new, whichever write fails.
    uint8_t junk[4];
    StoreU32(junk, kJunk);
    for (const ChildChunk& child : layout.children) {
        if (child.id != id) continue;
        if (const int32_t status = WriteAt(file, child.headerAt, junk, sizeof junk); status != kVfwOk) {
            return status;
        }
    }
    return kVfwOk;
}

}  // namespace corvex
