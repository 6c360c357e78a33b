/*
 * Makes and frees reference-counted buffers whose memory comes from a pool or, without one, from
 * the heap. CreateVexel hands out the first reference, and ReleaseVexel returns the memory by the
 * route it came once the last one goes.
 */
#include "vexel.h"

#include <new>

#include "host_app/host.h"
#include "page_memory.h"

namespace host_app {

wave_import::Vexel* CreateVexel(uint32_t byteSize, uint32_t alignment,
                                std::shared_ptr<std::atomic<int32_t>> liveCount,
                                std::shared_ptr<BufferPool> pool, int32_t* status) {
    // Aligned allocation needs a power of two that is a multiple of
    // sizeof(void*); 16 keeps every buffer fit for SIMD copies as well.
    if (alignment < 16 || (alignment & (alignment - 1)) != 0) {
        *status = kSuiteBadAlignment;
        return nullptr;
    }
    void* memory = nullptr;
    if (pool) {
        memory = pool->Allocate(byteSize, alignment);
    } else {
        memory = AllocateAligned(byteSize, alignment);
    }
    if (memory == nullptr) {
        *status = kSuiteOutOfMemory;
        return nullptr;
    }
    auto* buffer = new (std::nothrow) wave_import::Vexel;
    if (buffer == nullptr) {
        // Nothing owns the memory yet, so it goes back here; pool is still valid because it is
        // moved from only further down.
        if (pool) {
            pool->Release(memory, byteSize);
        } else {
            FreeAligned(memory);
        }
        *status = kSuiteOutOfMemory;
        return nullptr;
    }
    buffer->byteSize = byteSize;
    buffer->memory = memory;
    buffer->pool = std::move(pool);
    buffer->liveCount = std::move(liveCount);
    // Counted after every step that can fail, so the failure paths have nothing to take back.
    if (buffer->liveCount) buffer->liveCount->fetch_add(1, std::memory_order_relaxed);
    *status = kSuiteOk;
    return buffer;
}

void ReleaseVexel(wave_import::Vexel* buffer) {
    // fetch_sub gives the count before the drop, so 1 means this was the last reference. The
    // acquire-release order makes the other holders' writes visible before the memory is reused.
    if (buffer->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (buffer->liveCount) buffer->liveCount->fetch_sub(1, std::memory_order_relaxed);
    if (buffer->pool) {
        buffer->pool->Release(buffer->memory, buffer->byteSize);
    } else {
        FreeAligned(buffer->memory);
    }
    // Comes last, since it also drops the buffer's hold on its pool and live count.
    delete buffer;
}

}  // namespace host_app
