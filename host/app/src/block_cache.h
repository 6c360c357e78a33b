// Blocks of the files a module reads, shared by (file id, block key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "host_app/host.h"
#include "vexel.h"

namespace host_app {

class BlockCache {
public:
    explicit BlockCache(std::size_t budgetBytes) : budget_(budgetBytes) {}
    // Drops the cache's references; blocks still held elsewhere live on.
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The cache takes a reference of its own and replaces any block under the
    // same key; then it evicts down to the budget.
    int32_t Add(uint32_t fileId, int32_t blockKey, wave_import::Vexel* buffer);
    // A hit gives the caller a new reference.
    int32_t Find(uint32_t fileId, int32_t blockKey, wave_import::Vexel** found);

    void SetBudget(std::size_t bytes);
    void EvictAll();
    CacheStats Stats() const;

private:
    struct Entry {
        uint64_t key;
        wave_import::Vexel* buffer;
    };
    using Lru = std::list<Entry>;  // most recently used first

    static uint64_t Key(uint32_t fileId, int32_t blockKey) {
        return (uint64_t(fileId) << 32) | uint32_t(blockKey);
    }
    // Only the cache holds the block, so nobody can be reading it.
    static bool Unheld(const wave_import::Vexel* buffer) {
        return buffer->references.load(std::memory_order_acquire) == buffer->cacheReferences;
    }
    void DropLocked(Lru::iterator entry);
    void EvictLocked(std::size_t limit);

    mutable std::mutex lock_;
    Lru lru_;
    std::unordered_map<uint64_t, Lru::iterator> index_;
    std::size_t budget_;
    std::size_t bytesHeld_ = 0;
    uint64_t finds_ = 0;
    uint64_t hits_ = 0;
    uint64_t adds_ = 0;
    uint64_t evictions_ = 0;
};

}  // namespace host_app
