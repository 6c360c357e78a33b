// The host's buffer object behind a VexelHandle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "buffer_pool.h"
#include "wave_import/suites.h"

namespace wave_import {

struct Vexel {
    std::atomic<int32_t> references{1};
    // References held by cache entries; changed under the cache's lock only.
    int32_t cacheReferences = 0;
    // Set when the block enters the cache: from then on it is shared by every
    // reader that finds it, so nobody may write into it.
    std::atomic<bool> shared{false};
    uint32_t byteSize = 0;
    void* memory = nullptr;
    // The creating host's count of live buffers; shared so that a buffer may
    // outlive its host.
    std::shared_ptr<std::atomic<int32_t>> liveCount;
    // Where the memory came from and goes back to; null: the heap.
    std::shared_ptr<host_app::BufferPool> pool;
};

}  // namespace wave_import

namespace host_app {

// One reference to a buffer of byteSize bytes aligned to alignment, or null
// with *status set. Its memory comes from pool, and goes back to it at the
// last release.
wave_import::Vexel* CreateVexel(uint32_t byteSize, uint32_t alignment,
                                std::shared_ptr<std::atomic<int32_t>> liveCount,
                                std::shared_ptr<BufferPool> pool, int32_t* status);
inline void RetainVexel(wave_import::Vexel* buffer) {
    buffer->references.fetch_add(1, std::memory_order_relaxed);
}
// Drops one reference; frees the buffer with the last.
void ReleaseVexel(wave_import::Vexel* buffer);

}  // namespace host_app
