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

struct FreeBlock {
    FreeBlock* next;
};

// One lock per class: threads allocating different sizes do not contend.
// Pages are never handed back; a class keeps what it has carved for reuse.
struct SizeClass {
    std::mutex lock;
    FreeBlock* freeList = nullptr;
    char* carve = nullptr;     // next never-used block of the current page
    char* carveEnd = nullptr;
};

// Constant-initialised, so it is usable from any static constructor or
// destructor of the host or a module.
SizeClass classes[kClassCount];

std::size_t ClassIndex(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGranule; }

}  // namespace

void* SmallBlockAllocator::Allocate(std::size_t bytes) {
    if (bytes > kLargestClass) return std::malloc(bytes);

    const std::size_t index = ClassIndex(bytes);
    const std::size_t blockBytes = (index + 1) * kGranule;
    SizeClass& sizeClass = classes[index];
    std::lock_guard<std::mutex> guard(sizeClass.lock);
    if (FreeBlock* block = sizeClass.freeList) {
        sizeClass.freeList = block->next;
        return block;
    }
    if (std::size_t(sizeClass.carveEnd - sizeClass.carve) < blockBytes) {
        // The tail of the old page that cannot hold a block is left unused.
        auto* page = static_cast<char*>(std::malloc(kPageBytes));
        if (page == nullptr) return nullptr;
        sizeClass.carve = page;
        sizeClass.carveEnd = page + kPageBytes;
    }
    void* block = sizeClass.carve;
    sizeClass.carve += blockBytes;
    return block;
}

void SmallBlockAllocator::Dispose(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    if (bytes > kLargestClass) {
        std::free(block);
        return;
    }
    SizeClass& sizeClass = classes[ClassIndex(bytes)];
    auto* freed = static_cast<FreeBlock*>(block);
    std::lock_guard<std::mutex> guard(sizeClass.lock);
    freed->next = sizeClass.freeList;
    sizeClass.freeList = freed;
}

}  // namespace Plinth::utility
