#include "plinth/small_block_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace Plinth::utility {
namespace {

// Size classes step by 8 bytes, so every block is 8-byte aligned and wastes
// at most 7 bytes; above 256 bytes the general heap's overhead is small next
// to the block.
constexpr std::size_t kGranule = 8;
constexpr std::size_t kLargestClass = 256;
constexpr std::size_t kClassCount = kLargestClass / kGranule;
constexpr std::size_t kPageBytes = 64 * 1024;
// Each thread keeps up to kCacheLimit free blocks per class and trades them
// with the shared class kBatch at a time, so that most calls take no lock.
// A thread therefore holds at most kCacheLimit idle blocks of a class that
// other threads cannot have.
constexpr uint32_t kCacheLimit = 64;
constexpr uint32_t kBatch = 32;

struct FreeBlock {
    FreeBlock* next;
};

// Pages are never handed back; a class keeps what it has carved for reuse.
struct SizeClass {
    std::mutex lock;
    FreeBlock* freeList = nullptr;
    char* carve = nullptr;  // next never-used block of the current page
    char* carveEnd = nullptr;
};

// Constant-initialised and never destroyed, so the allocator serves static
// constructors and destructors of the host and its modules in any order.
SizeClass classes[kClassCount];

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects are destroyed; the flusher below hands its blocks back.
struct ThreadCache {
    FreeBlock* heads[kClassCount];
    uint32_t counts[kClassCount];
    bool registered;  // the flusher exists for this thread
    bool closed;      // the thread is ending: no more caching
};
thread_local ThreadCache cache;

void ReturnBlocks(std::size_t index, uint32_t count) {
    FreeBlock* first = cache.heads[index];
    FreeBlock* last = first;
    for (uint32_t i = 1; i < count; ++i) last = last->next;
    cache.heads[index] = last->next;
    cache.counts[index] -= count;
    SizeClass& sizeClass = classes[index];
    std::lock_guard<std::mutex> guard(sizeClass.lock);
    last->next = sizeClass.freeList;
    sizeClass.freeList = first;
}

struct CacheFlusher {
    ~CacheFlusher() {
        cache.closed = true;
        for (std::size_t index = 0; index < kClassCount; ++index) {
            if (cache.counts[index] != 0) ReturnBlocks(index, cache.counts[index]);
        }
    }
};
thread_local CacheFlusher flusher;

// Caching only where a flusher will return the blocks at thread end.
bool CacheOpen() {
    if (cache.closed) return false;
    if (!cache.registered) {
        CacheFlusher* const registers = &flusher;  // constructs it, and so queues its destructor
        static_cast<void>(registers);
        cache.registered = true;
    }
    return true;
}

std::size_t ClassIndex(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGranule; }

// Takes blocks from the shared class under its lock: up to want of them
// onto *list, carving a new page when no freed block is left. Returns the
// count taken, 0 only when no memory is left.
uint32_t TakeBlocks(std::size_t index, uint32_t want, FreeBlock** list) {
    const std::size_t blockBytes = (index + 1) * kGranule;
    SizeClass& sizeClass = classes[index];
    std::lock_guard<std::mutex> guard(sizeClass.lock);
    uint32_t taken = 0;
    while (taken < want && sizeClass.freeList != nullptr) {
        FreeBlock* block = sizeClass.freeList;
        sizeClass.freeList = block->next;
        block->next = *list;
        *list = block;
        ++taken;
    }
    if (taken != 0) return taken;
    if (std::size_t(sizeClass.carveEnd - sizeClass.carve) < blockBytes) {
        // The tail of the old page that cannot hold a block stays unused.
        auto* page = static_cast<char*>(std::malloc(kPageBytes));
        if (page == nullptr) return 0;
        sizeClass.carve = page;
        sizeClass.carveEnd = page + kPageBytes;
    }
    while (taken < want && std::size_t(sizeClass.carveEnd - sizeClass.carve) >= blockBytes) {
        auto* block = reinterpret_cast<FreeBlock*>(sizeClass.carve);
        sizeClass.carve += blockBytes;
        block->next = *list;
        *list = block;
        ++taken;
    }
    return taken;
}

}  // namespace

void* SmallBlockAllocator::Allocate(std::size_t bytes) {
    if (bytes > kLargestClass) return std::malloc(bytes);
    const std::size_t index = ClassIndex(bytes);

    if (!CacheOpen()) {
        FreeBlock* block = nullptr;
        return TakeBlocks(index, 1, &block) != 0 ? block : nullptr;
    }
    if (cache.heads[index] == nullptr) {
        cache.counts[index] = TakeBlocks(index, kBatch, &cache.heads[index]);
        if (cache.counts[index] == 0) return nullptr;
    }
    FreeBlock* block = cache.heads[index];
    cache.heads[index] = block->next;
    --cache.counts[index];
    return block;
}

void SmallBlockAllocator::Dispose(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    if (bytes > kLargestClass) {
        std::free(block);
        return;
    }
    const std::size_t index = ClassIndex(bytes);
    auto* freed = static_cast<FreeBlock*>(block);

    if (!CacheOpen()) {
        SizeClass& sizeClass = classes[index];
        std::lock_guard<std::mutex> guard(sizeClass.lock);
        freed->next = sizeClass.freeList;
        sizeClass.freeList = freed;
        return;
    }
    freed->next = cache.heads[index];
    cache.heads[index] = freed;
    if (++cache.counts[index] > kCacheLimit) ReturnBlocks(index, kBatch);
}

}  // namespace Plinth::utility
