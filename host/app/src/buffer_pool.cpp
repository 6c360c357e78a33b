/*
 * Serves block memory from slabs cut into equal pieces, or from the aligned heap when the size
 * does not fit or no slab can be added. Allocate takes a piece off the free list; Release finds
 * its slab by address and puts it back. One mutex guards the slabs, the free list and the limit,
 * and SlabOf and the Locked helpers expect it held.
 */
#include "buffer_pool.h"

#include <algorithm>
#include <new>

#include "page_memory.h"

namespace host_app {

BufferPool::~BufferPool() {
    // Slabs go even while pieces are in use, so the pool must outlive every buffer taken from one.
    for (const Slab& slab : slabs_) UnmapSlab(slab.base, kSlabBytes);
}

// A size that cuts a slab into equal pieces, each at the alignment asked for.
bool BufferPool::Sliceable(uint32_t byteSize, uint32_t alignment) {
    constexpr uint32_t kSmallest = 64 << 10;  // below this the heap serves as well
    // A slab is 2 MiB, so only powers of two from 64 KiB up pass: 128 KiB gives 16 pieces, 96 KiB
    // goes to the heap.
    return byteSize >= kSmallest && byteSize <= kSlabBytes && kSlabBytes % byteSize == 0 &&
           alignment <= byteSize && byteSize % alignment == 0;
}

BufferPool::Slab* BufferPool::SlabOf(const void* memory) {
    const auto* p = static_cast<const uint8_t*>(memory);
    for (Slab& slab : slabs_) {
        if (p >= slab.base && p < slab.base + kSlabBytes) return &slab;
    }
    return nullptr;
}

bool BufferPool::AddSlabLocked(uint32_t pieceBytes) {
    if ((slabs_.size() + 1) * kSlabBytes > limit_) return false;
    auto* slab = static_cast<uint8_t*>(MapSlab(kSlabBytes, pages_));
    if (slab == nullptr) return false;
    try {
        slabs_.push_back(Slab{slab, pieceBytes, 0});
        std::size_t pieces = 0;
        for (const Slab& s : slabs_) pieces += kSlabBytes / s.pieceBytes;
        free_.reserve(pieces);
    } catch (const std::bad_alloc&) {
        if (!slabs_.empty() && slabs_.back().base == slab) slabs_.pop_back();
        UnmapSlab(slab, kSlabBytes);
        return false;
    }
    for (std::size_t at = kSlabBytes; at >= pieceBytes; at -= pieceBytes) {
        free_.push_back(Piece{slab + at - pieceBytes, pieceBytes});
    }
    MarkUnused(slab, kSlabBytes);
    return true;
}

void* BufferPool::Allocate(uint32_t byteSize, uint32_t alignment) {
    if (Sliceable(byteSize, alignment)) {
        std::lock_guard<std::mutex> hold(lock_);
        auto piece = std::find_if(free_.rbegin(), free_.rend(),
                                  [&](const Piece& p) { return p.byteSize == byteSize; });
        // Adding a slab can move free_, so the iterator is taken afresh; the last piece is then
        // one of the new slab's.
        if (piece == free_.rend() && AddSlabLocked(byteSize)) piece = free_.rbegin();
        if (piece != free_.rend()) {
            void* memory = piece->memory;
            free_.erase(std::next(piece).base());
            ++SlabOf(memory)->inUse;
            MarkInUse(memory, byteSize);
            return memory;
        }
    }
    return AllocateAligned(byteSize, alignment);
}

void BufferPool::Release(void* memory, uint32_t byteSize) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The size cannot tell the source: a sliceable buffer came from the heap if no slab could
        // be added.
        if (Slab* slab = SlabOf(memory)) {
            --slab->inUse;
            MarkUnused(memory, byteSize);
            // free_ holds a slab's worth of room for every slab, so this
            // cannot allocate.
            free_.push_back(Piece{memory, byteSize});
            TrimLocked();
            return;
        }
    }
    FreeAligned(memory);
}

void BufferPool::SetLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = bytes;
    TrimLocked();
}

void BufferPool::TrimLocked() {
    for (std::size_t i = slabs_.size(); i-- > 0 && slabs_.size() * kSlabBytes > limit_;) {
        // A slab in use stays even past the limit; Release trims again as pieces return.
        if (slabs_[i].inUse != 0) continue;
        uint8_t* base = slabs_[i].base;
        // The slab's pieces must leave free_ with it, or Allocate would hand out unmapped memory.
        std::erase_if(free_, [&](const Piece& p) {
            const auto* m = static_cast<const uint8_t*>(p.memory);
            return m >= base && m < base + kSlabBytes;
        });
        UnmapSlab(base, kSlabBytes);
        slabs_.erase(slabs_.begin() + std::ptrdiff_t(i));
    }
}

}  // namespace host_app
