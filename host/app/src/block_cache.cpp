/*
 * Keeps blocks in a recency list with a hash index into it, both under one mutex. Add and Find put
 * a block at the front; eviction walks from the back and drops blocks that only the cache
 * references. The cache's own references are counted on the buffer, so a block can go when that
 * count equals its total. Methods ending in Locked expect the caller to hold the mutex.
 */
#include "block_cache.h"

#include <iterator>

namespace host_app {

BlockCache::~BlockCache() {
    std::lock_guard<std::mutex> hold(lock_);
    while (!lru_.empty()) DropLocked(lru_.begin());
}

void BlockCache::DropLocked(Lru::iterator entry) {
    wave_import::Vexel* buffer = entry->buffer;
    bytesHeld_ -= buffer->byteSize;
    --buffer->cacheReferences;
    index_.erase(entry->key);
    lru_.erase(entry);
    // The release comes last because it may free the buffer, whose size and count are used above.
    ReleaseVexel(buffer);
}

void BlockCache::EvictLocked(std::size_t limit) {
    // From the least recently used end; held blocks are passed over, so a cache
    // whose blocks are all in use stays above its budget until they come back.
    auto entry = lru_.end();
    while (bytesHeld_ > limit && entry != lru_.begin()) {
        --entry;
        if (!Unheld(entry->buffer)) continue;
        // Stepping past the victim keeps entry valid when the node is erased; the next --entry
        // then lands on the block before the victim.
        auto victim = entry++;
        DropLocked(victim);
        ++evictions_;
    }
}

int32_t BlockCache::Add(uint32_t fileId, int32_t blockKey, wave_import::Vexel* buffer) {
    if (buffer == nullptr) return kSuiteBadArgument;
    const uint64_t key = Key(fileId, blockKey);
    std::lock_guard<std::mutex> hold(lock_);
    ++adds_;
    // The new reference is taken before the old entry goes, so adding the same buffer again under
    // its key cannot free it in between.
    RetainVexel(buffer);
    ++buffer->cacheReferences;
    buffer->shared.store(true, std::memory_order_release);
    if (auto old = index_.find(key); old != index_.end()) DropLocked(old->second);
    lru_.push_front(Entry{key, buffer});
    index_.emplace(key, lru_.begin());
    bytesHeld_ += buffer->byteSize;
    EvictLocked(budget_);
    return kSuiteOk;
}

int32_t BlockCache::Find(uint32_t fileId, int32_t blockKey, wave_import::Vexel** found) {
    if (found == nullptr) return kSuiteBadArgument;
    std::lock_guard<std::mutex> hold(lock_);
    ++finds_;
    auto hit = index_.find(Key(fileId, blockKey));
    if (hit == index_.end()) {
        *found = nullptr;
        return kSuiteNotFound;
    }
    ++hits_;
    // splice moves the node without invalidating iterators, so index_ needs no update.
    lru_.splice(lru_.begin(), lru_, hit->second);
    // Taken under the lock, so no eviction can free the block before the caller has its reference.
    RetainVexel(hit->second->buffer);
    *found = hit->second->buffer;
    return kSuiteOk;
}

void BlockCache::SetBudget(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    budget_ = bytes;
    EvictLocked(budget_);
}

void BlockCache::EvictAll() {
    std::lock_guard<std::mutex> hold(lock_);
    // Every entry is visited: a zero-byte block would stop a walk by bytes.
    for (auto entry = lru_.begin(); entry != lru_.end();) {
        auto next = std::next(entry);
        if (Unheld(entry->buffer)) {
            DropLocked(entry);
            ++evictions_;
        }
        entry = next;
    }
}

CacheStats BlockCache::Stats() const {
    std::lock_guard<std::mutex> hold(lock_);
    CacheStats stats;
    stats.finds = finds_;
    stats.hits = hits_;
    stats.adds = adds_;
    stats.evictions = evictions_;
    stats.bytesHeld = bytesHeld_;
    stats.budget = budget_;
    stats.blocks = index_.size();
    return stats;
}

}  // namespace host_app
