#include "audio/codec_block_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace wave_module {

CodecBlockTable::~CodecBlockTable() { std::free(entries_); }

CodecBlockTable::CodecBlockTable(CodecBlockTable&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      cursor_(std::exchange(other.cursor_, Cursor{})) {}

CodecBlockTable& CodecBlockTable::operator=(CodecBlockTable&& other) noexcept {
    if (this != &other) {
        std::free(entries_);
        entries_ = std::exchange(other.entries_, nullptr);
        count_ = std::exchange(other.count_, 0);
        cursor_ = std::exchange(other.cursor_, Cursor{});
    }
    return *this;
}

bool CodecBlockTable::Allocate(int32_t entries) {
    std::free(entries_);
    entries_ = nullptr;
    count_ = 0;
    cursor_ = Cursor{};
    if (entries <= 0) return false;
    entries_ =
        static_cast<BlockTableEntry*>(std::calloc(static_cast<size_t>(entries), sizeof(BlockTableEntry)));
    if (entries_ == nullptr) return false;
    count_ = entries;
    return true;
}

std::optional<int32_t> CodecBlockTable::Locate(uint64_t decodedOffset, BlockPlace* place) {
    if (entries_ == nullptr) return std::nullopt;
    const int32_t count = count_;
    // Entries before the cursor are filled and never change, so the walk may
    // start there when the offset lies at or after it.
    Cursor at = cursor_;
    if (at.index < 0 || at.index > count || decodedOffset < at.decodedStart) at = Cursor{};
    uint64_t src = at.sourceStart;
    uint64_t dec = at.decodedStart;
    int32_t k = at.index;
    for (; k < count; ++k) {
        const BlockTableEntry& entry = entries_[k];
        if (entry.sourceBytes == 0) break;
        if (decodedOffset < dec + entry.decodedBytes) {
            cursor_ = Cursor{k, src, dec};
            *place = BlockPlace{src, dec, entry};
            return k;
        }
        src += entry.sourceBytes;
        dec += entry.decodedBytes;
    }
    if (k == count) {
        // By 60 entries, or by half the table once that is more: growing by
        // a fixed step copies the table once per 60 blocks, which for a long
        // file of small blocks costs more than decoding it.
        const int32_t growth = std::max(kBlockTableGrowth, count / 2);
        if (count > std::numeric_limits<int32_t>::max() - growth) return std::nullopt;
        auto* grown = static_cast<BlockTableEntry*>(
            std::calloc(static_cast<size_t>(count) + growth, sizeof(BlockTableEntry)));
        if (grown == nullptr) return std::nullopt;
        if (count > 0) std::memcpy(grown, entries_, count * sizeof(BlockTableEntry));
        std::free(entries_);
        entries_ = grown;
        count_ = count + growth;
    }
    cursor_ = Cursor{k, src, dec};
    *place = BlockPlace{src, dec, BlockTableEntry{0, 0}};
    return k;
}

void CodecBlockTable::Record(int32_t index, BlockTableEntry entry) { entries_[index] = entry; }

BlockTableEntry CodecBlockTable::Entry(int32_t index) const {
    if (entries_ == nullptr || index < 0 || index >= count_) return BlockTableEntry{0, 0};
    return entries_[index];
}

}  // namespace wave_module
