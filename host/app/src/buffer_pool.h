// Memory of released buffers, kept for the next buffer of the same size and
// alignment: a new block then costs no fresh pages (a fault and a zeroing
// of every page, more than the transfer into it), as in a host that has been
// running for a while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace host_app {

class BufferPool {
public:
    explicit BufferPool(std::size_t limitBytes) : limit_(limitBytes) {}
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Kept memory of exactly this size and alignment, or null.
    void* Take(uint32_t byteSize, uint32_t alignment);
    // Keeps the memory while the pool holds less than its limit; false when
    // the caller must free it.
    bool Keep(void* memory, uint32_t byteSize, uint32_t alignment);
    // Frees kept memory down to the new limit.
    void SetLimit(std::size_t bytes);
    std::size_t BytesKept() const;

private:
    struct Kept {
        void* memory;
        uint32_t byteSize;
        uint32_t alignment;
    };
    void TrimLocked();

    mutable std::mutex lock_;
    std::vector<Kept> kept_;
    std::size_t bytes_ = 0;
    std::size_t limit_;
};

}  // namespace host_app
