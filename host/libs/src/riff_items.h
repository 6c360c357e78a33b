// Items kept as chunks directly inside the first RIFF (or RF64/BW64) WAVE
// chunk of a file, read and written through a kernel file handle. The
// audio's chunks are never moved or rewritten: an item goes into filler room
// (JUNK, PAD, FLLR, or a copy retired earlier), the room before the data
// chunk first, and is appended at the end of the RIFF chunk only when no
// filler fits; earlier copies become zeroed filler. Every call leaves the
// handle's file position where it found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "win32/kernel.h"

namespace corvex {

// A chunk identifier as the file stores it: its four bytes in file order,
// read as a little-endian 32-bit value.
using ChunkId = uint32_t;

// The identifier for a code given with its first character in the most
// significant byte.
inline ChunkId ChunkIdFromFirstCharacterHigh(uint32_t code) { return __builtin_bswap32(code); }

constexpr ChunkId MakeChunkId(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | (uint32_t(uint8_t(code[1])) << 8) |
           (uint32_t(uint8_t(code[2])) << 16) | (uint32_t(uint8_t(code[3])) << 24);
}

// Where the five time code strings live verbatim; private to the time code calls.
inline constexpr ChunkId kTimeCodeChunk = MakeChunkId("ctcd");
inline constexpr ChunkId kListChunk = MakeChunkId("LIST");
inline constexpr ChunkId kBextChunk = MakeChunkId("bext");
inline constexpr ChunkId kIxmlChunk = MakeChunkId("iXML");
inline constexpr ChunkId kFormatChunk = MakeChunkId("fmt ");

// The RIFF form's own identifiers and fixed sizes, which every writer of the
// library reads the same way.
inline constexpr ChunkId kRiff = MakeChunkId("RIFF");
inline constexpr ChunkId kRf64 = MakeChunkId("RF64");
inline constexpr ChunkId kBw64 = MakeChunkId("BW64");
inline constexpr ChunkId kWave = MakeChunkId("WAVE");
inline constexpr ChunkId kDs64 = MakeChunkId("ds64");
inline constexpr ChunkId kData = MakeChunkId("data");
inline constexpr uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
inline constexpr uint64_t kChunkHeaderBytes = 8;
inline constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
inline constexpr uint64_t kLargestRiffSize = 0xFFFFFFFFu;
// ds64 body: RIFF size, data size, sample count (64-bit each), table length.
inline constexpr uint32_t kDs64FixedBytes = 28;

// The range every writer locks (an item's set, a repair), so that no two
// work on one file at once: the RIFF header, whose size field each append
// rewrites.
inline constexpr DWORD kWriterLockBytes = DWORD(kRiffHeaderBytes);

// Chunks whose room a new item may take.
bool IsFillerChunk(ChunkId id);

// Identifiers that shape how the audio is found and read, the fillers that
// retired items become, lists and the time code's chunk: a metadata item
// named by identifier may never take one of these.
bool IsReservedChunk(ChunkId id);

// One direct child of the RIFF chunk.
struct ChildChunk {
    ChunkId id = 0;
    uint64_t headerAt = 0;
    uint64_t size = 0;
    // An RF64 chunk whose 32-bit size is 0xFFFFFFFF, sized by the ds64 chunk.
    bool sizedByDs64 = false;

    uint64_t bodyAt() const { return headerAt + 8; }
    // The padded end: chunks start at even offsets.
    uint64_t endAt() const { return headerAt + 8 + size + (size & 1); }
};

// The direct children of the first RIFF WAVE chunk. Positions are 64-bit, so
// no size field can wrap them.
struct RiffLayout {
    uint64_t fileLength = 0;
    uint64_t riffEnd = 0;      // 8 + the RIFF size
    uint64_t childrenEnd = 0;  // the padded end of the last whole child
    bool truncated = false;    // a child's body runs past the readable extent
    ChunkId truncatedId = 0;
    // RF64/BW64 whose 32-bit RIFF size is 0xFFFFFFFF: the size is the 64-bit
    // one of the ds64 chunk, at this position.
    bool sizeInDs64 = false;
    uint64_t ds64RiffSizeAt = 0;
    std::vector<ChildChunk> children;

    // The last child with the identifier, or null.
    const ChildChunk* Last(ChunkId id) const;
};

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

// Walks the children once, reading their headers in blocks: the cost is
// linear in their number. Each child counts one parse step.
int32_t ReadRiffLayout(HANDLE file, RiffLayout* layout);

// Adds to the process's count of parse steps (children walked, INFO items
// merged), which vfwParseSteps reports.
void CountParseSteps(uint64_t steps);
uint64_t ParseSteps();
// Reads count bytes at position (kVfw... result codes).
int32_t ReadBytes(HANDLE file, uint64_t position, void* destination, uint32_t count);

// A chunk found among the RIFF chunk's children.
struct ItemChunk {
    uint64_t bodyAt = 0;
    uint32_t size = 0;
};

// The last child with the identifier (kVfw... result codes).
int32_t FindItem(HANDLE file, ChunkId id, ItemChunk* found);
// Reads count bytes from the start of the chunk's body.
int32_t ReadItemBody(HANDLE file, const ItemChunk& chunk, void* destination, uint32_t count);

// One read-modify-write of a file. Begin takes an exclusive lock on the
// RIFF header through the handle and holds it, with the handle's position,
// until the editor ends, so that two writers (two handles, two processes)
// never write on the same stale layout: the second waits for the first.
// Each write leaves the file whole and every item old or new: a new copy is
// filler ("JUNK") until one 4-byte rename makes it the item, and an old copy
// stops being the item with one rename to "JUNK"; readers take the last
// copy. An append past the RIFF chunk is counted by the RIFF size only
// once whole, and one that fails before is cut off again.
class RiffEditor {
public:
    explicit RiffEditor(HANDLE file) : file_(file) {}
    ~RiffEditor();
    RiffEditor(const RiffEditor&) = delete;
    RiffEditor& operator=(const RiffEditor&) = delete;

    // Locks, reads the layout and cuts off what an interrupted append left
    // after the RIFF chunk. kVfwNotWave for a layout no item can be written
    // to; other bytes after the RIFF chunk only bar an append (kVfwNotAtEnd).
    int32_t Begin();
    const RiffLayout& layout() const { return layout_; }

    int32_t Read(uint64_t position, void* destination, uint32_t count);
    // Overwrites bytes inside a chunk's body in one write.
    int32_t Patch(uint64_t position, const void* source, uint32_t count);
    // Replaces every copy of the item with one new copy, in filler room
    // where one fits, else appended. kVfwOk once the new copy is the item;
    // after a failure the old copy is still the item. Clean-up after that
    // moment (retiring older copies) does not fail the call.
    int32_t Replace(ChunkId id, const void* body, uint32_t size);
    // Adds a copy of the item, which may not yet be the last one; the
    // position of its header in *at, which is past notBefore (for an item
    // that readers must meet after another).
    int32_t Place(ChunkId id, const void* body, uint32_t size, uint64_t* at, uint64_t notBefore = 0);
    // Renames the child at that header position "JUNK", then zeroes its body
    // and merges it with filler beside it, so that no byte of the old item
    // stays; filler left at the end of the file after the data is cut off.
    int32_t Retire(uint64_t headerAt);
    // Writes a body that is to become an item as filler that no later
    // Place takes and no Retire merges, so that several items can be
    // written before any of them is renamed into place.
    int32_t Stage(const void* body, uint32_t size, uint64_t* at, uint64_t notBefore = 0);
    // Renames a staged body the item id: the one 4-byte write that makes it
    // visible.
    int32_t Commit(uint64_t headerAt, ChunkId id);

private:
    int32_t Write(uint64_t position, const void* source, uint32_t count);
    int32_t WriteZeros(uint64_t position, uint64_t count);
    int32_t CutTo(uint64_t length);
    int32_t WriteRiffSize(uint64_t riffSize);
    int32_t Append(ChunkId id, const void* body, uint32_t size);
    int32_t PlaceInFiller(std::size_t index, ChunkId id, const void* body, uint32_t size);
    std::optional<std::size_t> RoomFor(uint32_t size, uint64_t notBefore) const;
    bool MayTake(std::size_t index) const;
    int32_t AppendAllowed(uint64_t newEnd) const;
    void MergeFiller(std::size_t index);
    void CutTrailingFiller(std::size_t index);
    std::optional<std::size_t> IndexAt(uint64_t headerAt) const;
    int32_t Resync(int32_t status);

    HANDLE file_;
    bool positionHeld_ = false;
    LARGE_INTEGER savedPosition_{};
    bool locked_ = false;
    // Bytes after the RIFF chunk that another program put there.
    bool foreignTail_ = false;
    RiffLayout layout_;
    // The headers of staged bodies not yet committed.
    std::vector<uint64_t> staged_;
};

}  // namespace corvex
