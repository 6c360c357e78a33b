#include "tarn/allocator.h"

#include <cstdint>
#include <cstdlib>

#include "plinth/small_block_allocator.h"

namespace Tarn {
namespace {

// Each block carries its size, so a Dispose with another count (which would
// return the block to the wrong size class and corrupt it) stops the process
// at the faulty call instead of failing far away later.
// A multiple of 8 bytes, so the caller's bytes keep the 8-byte alignment of
// the block beneath.
struct alignas(8) Header {
    std::size_t bytes;
    uint32_t tag;
};
static_assert(sizeof(Header) % 8 == 0);

constexpr uint32_t kLiveTag = 0x4B4C4254;
constexpr uint32_t kDisposedTag = 0x44454144;

}  // namespace

void* Allocator::Allocate(std::size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
    auto* header =
        static_cast<Header*>(Plinth::utility::SmallBlockAllocator::Allocate(sizeof(Header) + bytes));
    if (header == nullptr) return nullptr;
    header->bytes = bytes;
    header->tag = kLiveTag;
    return header + 1;
}

void Allocator::Dispose(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    Header* header = static_cast<Header*>(block) - 1;
    if (header->tag != kLiveTag || header->bytes != bytes) std::abort();
    header->tag = kDisposedTag;
    Plinth::utility::SmallBlockAllocator::Dispose(header, sizeof(Header) + bytes);
}

}  // namespace Tarn
