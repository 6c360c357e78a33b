// Memory for block buffers, in 2 MiB slabs cut into equal buffers and kept
// for reuse. Each slab is one huge page, or, for a host of small pages, 512
// ordinary ones. A direct transfer into a huge page pins one page instead of
// 512, which on some machines triples the rate of an unbuffered read; and
// reused memory costs no fresh page faults, which cost more than the
// transfer into it. Sizes that do not divide a slab, and buffers beyond the
// pool's limit, come from the ordinary heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host_app/host.h"

namespace host_app {

class BufferPool {
public:
    static constexpr std::size_t kSlabBytes = std::size_t(2) << 20;

    // limitBytes: the most slab memory the pool maps.
    explicit BufferPool(std::size_t limitBytes, BlockPages pages = BlockPages::Huge)
        : limit_(limitBytes), pages_(pages) {}
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Memory of byteSize bytes at alignment (a power of two), or null.
    void* Allocate(uint32_t byteSize, uint32_t alignment);
    void Release(void* memory, uint32_t byteSize);
    // Unmaps wholly unused slabs down to the new limit.
    void SetLimit(std::size_t bytes);

private:
    struct Slab {
        uint8_t* base;
        uint32_t pieceBytes;
        uint32_t inUse;
    };
    static bool Sliceable(uint32_t byteSize, uint32_t alignment);
    Slab* SlabOf(const void* memory);
    bool AddSlabLocked(uint32_t pieceBytes);
    void TrimLocked();

    std::mutex lock_;
    std::vector<Slab> slabs_;
    // Unused pieces, each with the size of its slab's pieces.
    struct Piece {
        void* memory;
        uint32_t byteSize;
    };
    std::vector<Piece> free_;
    std::size_t limit_;
    BlockPages pages_;
};

}  // namespace host_app
