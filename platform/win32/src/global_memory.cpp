// Global memory blocks. A fixed block's address is its handle; a moveable
// block has a handle of its own in the handle table and counts its locks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "fault_gate.h"
#include "global_memory.h"
#include "handle_table.h"
#include "last_error.h"

namespace win32k {
namespace {

// Beyond this no allocation can succeed in a 32-bit address space, and the
// size no longer fits the signed byte counts of the allocator.
constexpr SIZE_T kLargestBlock = PTRDIFF_MAX;
constexpr UINT kKnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;

// Memory of freed large blocks, kept for the next block of the same size.
// A codec converts block after block with buffers of the same sizes, each
// allocated and freed around one block; the heap hands large sizes straight
// to and from the system, so every such buffer would cost fresh pages, whose
// faults cost more than the conversion that fills them.
#if defined(__SANITIZE_ADDRESS__)
#define WIN32_RECYCLE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIN32_RECYCLE_BLOCKS 0
#endif
#endif
#ifndef WIN32_RECYCLE_BLOCKS
#define WIN32_RECYCLE_BLOCKS 1
#endif

class RecycledMemory {
public:
    void* Take(SIZE_T bytes) {
        // Under AddressSanitizer every block goes back to the heap, so a use
        // after GlobalFree is reported rather than hidden by a reused block.
        if (!WIN32_RECYCLE_BLOCKS || bytes < kSmallest) return nullptr;
        std::lock_guard lock(mutex_);
        for (size_t i = count_; i-- > 0;) {
            if (kept_[i].bytes != bytes) continue;
            void* data = kept_[i].data;
            for (size_t j = i + 1; j < count_; ++j) kept_[j - 1] = kept_[j];
            --count_;
            held_ -= bytes;
            return data;
        }
        return nullptr;
    }

    void Free(void* data, SIZE_T bytes) {
        if (!WIN32_RECYCLE_BLOCKS || bytes < kSmallest || bytes > kMostBytes) {
            std::free(data);
            return;
        }
        std::lock_guard lock(mutex_);
        // The oldest go first, so that sizes no longer in use leave.
        while (count_ == kSlots || (count_ > 0 && held_ + bytes > kMostBytes)) DropOldestLocked();
        kept_[count_++] = Kept{data, bytes};
        held_ += bytes;
    }

private:
    void DropOldestLocked() {
        std::free(kept_[0].data);
        held_ -= kept_[0].bytes;
        for (size_t i = 1; i < count_; ++i) kept_[i - 1] = kept_[i];
        --count_;
    }

    // Smaller blocks come from the heap's own free lists.
    static constexpr SIZE_T kSmallest = 64 * 1024;
    static constexpr SIZE_T kMostBytes = 32 * 1024 * 1024;
    static constexpr size_t kSlots = 8;
    struct Kept {
        void* data;
        SIZE_T bytes;
    };
    std::mutex mutex_;
    Kept kept_[kSlots] = {};
    size_t count_ = 0;
    SIZE_T held_ = 0;
};

RecycledMemory& Recycled() {
    static auto* recycled = new RecycledMemory;  // never destroyed, like the handle table
    return *recycled;
}

class MemoryObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::Memory;

    MemoryObject(void* block, SIZE_T byteCount, bool isMoveable)
        : KernelObject(kKind), data(block), bytes(byteCount), moveable(isMoveable) {}
    ~MemoryObject() override { Recycled().Free(data, bytes); }

    void* const data;
    const SIZE_T bytes;
    const bool moveable;
    // Guarded by the block registry's mutex. Fixed blocks are never counted.
    uint32_t locks = 0;
    HANDLE handle = nullptr;
};

// Every live block by address, so GlobalHandle and the fixed-block calls can
// find it.
class BlockRegistry {
public:
    std::mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<MemoryObject>> byAddress;
};

BlockRegistry& Blocks() {
    static auto* registry = new BlockRegistry;  // never destroyed, like the handle table
    return *registry;
}

// The block that memory names, as a moveable handle or as a fixed block's
// address. A moveable block's address is not a handle. Caller holds the
// registry mutex.
std::shared_ptr<MemoryObject> FindBlockLocked(HGLOBAL memory) {
    if (std::shared_ptr<MemoryObject> moveable = Find<MemoryObject>(memory)) return moveable;
    auto found = Blocks().byAddress.find(memory);
    if (found == Blocks().byAddress.end() || found->second->moveable) return nullptr;
    return found->second;
}

HGLOBAL FailMemory(DWORD error) {
    SetError(error);
    return nullptr;
}

}  // namespace

size_t CountMemoryBlocks() {
    std::lock_guard<std::mutex> lock(Blocks().mutex);
    return Blocks().byAddress.size();
}

}  // namespace win32k

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::GlobalAlloc)) return nullptr;
    if ((flags & ~kKnownFlags) != 0) return FailMemory(ERROR_INVALID_PARAMETER);
    // An empty block has no address to lock; refusing it keeps every handle
    // backed by memory.
    if (bytes == 0 || bytes > kLargestBlock) return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    const bool zeroed = (flags & GMEM_ZEROINIT) != 0;
    void* data = Recycled().Take(bytes);
    if (data != nullptr && zeroed) std::memset(data, 0, bytes);
    if (data == nullptr) data = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
    if (data == nullptr) return FailMemory(ERROR_NOT_ENOUGH_MEMORY);

    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    std::shared_ptr<MemoryObject> block;
    try {
        block = std::make_shared<MemoryObject>(data, bytes, moveable);
    } catch (const std::bad_alloc&) {
        Recycled().Free(data, bytes);
        return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::lock_guard lock(Blocks().mutex);
    if (moveable) {
        block->handle = InsertHandle(block);
        if (block->handle == nullptr) return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    }
    try {
        Blocks().byAddress.emplace(data, block);
    } catch (const std::bad_alloc&) {
        if (moveable) RemoveHandle(block->handle, KindBit(ObjectKind::Memory));
        return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    }
    return moveable ? block->handle : data;
}

void* WINAPI GlobalLock(HGLOBAL memory) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::GlobalLock)) return nullptr;
    std::lock_guard lock(Blocks().mutex);
    std::shared_ptr<MemoryObject> block = FindBlockLocked(memory);
    if (!block) return FailMemory(ERROR_INVALID_HANDLE);
    if (block->moveable) ++block->locks;
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
    using namespace win32k;
    std::lock_guard lock(Blocks().mutex);
    std::shared_ptr<MemoryObject> block = FindBlockLocked(memory);
    if (!block) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (block->locks == 0) {
        SetError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0) return TRUE;
    SetError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL WINAPI GlobalHandle(const void* address) {
    using namespace win32k;
    std::lock_guard lock(Blocks().mutex);
    auto found = Blocks().byAddress.find(address);
    if (found == Blocks().byAddress.end()) return FailMemory(ERROR_INVALID_HANDLE);
    const MemoryObject& block = *found->second;
    return block.moveable ? block.handle : block.data;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
    using namespace win32k;
    if (memory == nullptr) return nullptr;
    std::shared_ptr<MemoryObject> block;
    {
        std::lock_guard lock(Blocks().mutex);
        block = FindBlockLocked(memory);
        if (!block) {
            SetError(ERROR_INVALID_HANDLE);
            return memory;
        }
        if (block->moveable) RemoveHandle(block->handle, KindBit(ObjectKind::Memory));
        Blocks().byAddress.erase(block->data);
    }
    // A block still locked is freed all the same, as on the platform; its
    // address is then invalid for every holder.
    return nullptr;
}

}  // extern "C"
