// Where each decoded step of a compressed file's data lies: the compressed
// bytes it took and the 16-bit PCM bytes it gave, in the order decoded.
#pragma once

#include <cstdint>
#include <optional>

namespace wave_module {

struct BlockTableEntry {
    uint32_t sourceBytes;   // compressed bytes consumed; 0: not decoded yet
    uint32_t decodedBytes;  // 16-bit PCM bytes produced
};
static_assert(sizeof(BlockTableEntry) == 8);

inline constexpr int32_t kBlockTableGrowth = 60;

// The place of a block in the data: the sums of the entries before it and
// the entry itself (sourceBytes 0 when it has not been decoded yet).
struct BlockPlace {
    uint64_t sourceStart = 0;
    uint64_t decodedStart = 0;
    BlockTableEntry entry{};
};

// Filled entries form a prefix; the first entry with sourceBytes 0 ends it.
// Without storage (an uncompressed file, or one whose table could not be
// had) every lookup fails.
class CodecBlockTable {
public:
    CodecBlockTable() = default;
    ~CodecBlockTable();
    CodecBlockTable(CodecBlockTable&& other) noexcept;
    CodecBlockTable& operator=(CodecBlockTable&& other) noexcept;
    CodecBlockTable(const CodecBlockTable&) = delete;
    CodecBlockTable& operator=(const CodecBlockTable&) = delete;

    // Room for `entries` empty entries in place of any table held; false,
    // leaving no table, when the storage cannot be had.
    bool Allocate(int32_t entries = kBlockTableGrowth);
    // The table index of the block that holds decodedOffset, a byte offset
    // into the decoded PCM, with its place in *place: a filled entry, or the
    // first unfilled one, which starts after every filled block (an offset
    // beyond its start lies past it). The table grows when every entry is
    // filled. None without storage or when the table cannot grow; the table
    // is then as it was.
    std::optional<int32_t> Locate(uint64_t decodedOffset, BlockPlace* place);
    // Records what decoding the block at index (below Capacity) took and gave.
    void Record(int32_t index, BlockTableEntry entry);
    // The entry at index; an unfilled one reads as zeros.
    BlockTableEntry Entry(int32_t index) const;
    // Entries the table has room for; 0 without storage.
    int32_t Capacity() const { return count_; }

private:
    // Where the last lookup found its block. Decoding moves forward, so the
    // next lookup starts here rather than walking the table from its start.
    struct Cursor {
        int32_t index = 0;
        uint64_t sourceStart = 0;
        uint64_t decodedStart = 0;
    };

    // Allocated with std::calloc and grown into a fresh block; freed with
    // std::free.
    BlockTableEntry* entries_ = nullptr;
    int32_t count_ = 0;
    Cursor cursor_;
};

}  // namespace wave_module
