// Global memory blocks. A fixed block's address is its handle; a moveable
// block has a handle of its own in the handle table and counts its locks.
#include <cstdint>
#include <cstdlib>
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

class MemoryObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::Memory;

    MemoryObject(void* block, bool isMoveable) : KernelObject(kKind), data(block), moveable(isMoveable) {}
    ~MemoryObject() override { std::free(data); }

    void* const data;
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
    if (std::shared_ptr<MemoryObject> moveable = Find<MemoryObject>(memory))
        return moveable;
    auto found = Blocks().byAddress.find(memory);
    if (found == Blocks().byAddress.end() || found->second->moveable)
        return nullptr;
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
    if (InjectedFailure(win32_fault::Call::GlobalAlloc))
        return nullptr;
    if ((flags & ~kKnownFlags) != 0)
        return FailMemory(ERROR_INVALID_PARAMETER);
    // An empty block has no address to lock; refusing it keeps every handle
    // backed by memory.
    if (bytes == 0 || bytes > kLargestBlock)
        return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    void* data = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
    if (data == nullptr)
        return FailMemory(ERROR_NOT_ENOUGH_MEMORY);

    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    std::shared_ptr<MemoryObject> block;
    try {
        block = std::make_shared<MemoryObject>(data, moveable);
    } catch (const std::bad_alloc&) {
        std::free(data);
        return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::lock_guard lock(Blocks().mutex);
    if (moveable) {
        block->handle = InsertHandle(block);
        if (block->handle == nullptr)
            return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    }
    try {
        Blocks().byAddress.emplace(data, block);
    } catch (const std::bad_alloc&) {
        if (moveable)
            RemoveHandle(block->handle, KindBit(ObjectKind::Memory));
        return FailMemory(ERROR_NOT_ENOUGH_MEMORY);
    }
    return moveable ? block->handle : data;
}

void* WINAPI GlobalLock(HGLOBAL memory) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::GlobalLock))
        return nullptr;
    std::lock_guard lock(Blocks().mutex);
    std::shared_ptr<MemoryObject> block = FindBlockLocked(memory);
    if (!block)
        return FailMemory(ERROR_INVALID_HANDLE);
    if (block->moveable)
        ++block->locks;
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
    if (--block->locks > 0)
        return TRUE;
    SetError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL WINAPI GlobalHandle(const void* address) {
    using namespace win32k;
    std::lock_guard lock(Blocks().mutex);
    auto found = Blocks().byAddress.find(address);
    if (found == Blocks().byAddress.end())
        return FailMemory(ERROR_INVALID_HANDLE);
    const MemoryObject& block = *found->second;
    return block.moveable ? block.handle : block.data;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
    using namespace win32k;
    if (memory == nullptr)
        return nullptr;
    std::shared_ptr<MemoryObject> block;
    {
        std::lock_guard lock(Blocks().mutex);
        block = FindBlockLocked(memory);
        if (!block) {
            SetError(ERROR_INVALID_HANDLE);
            return memory;
        }
        if (block->moveable)
            RemoveHandle(block->handle, KindBit(ObjectKind::Memory));
        Blocks().byAddress.erase(block->data);
    }
    // A block still locked is freed all the same, as on the platform; its
    // address is then invalid for every holder.
    return nullptr;
}

}  // extern "C"
