#include "handle_table.h"

#include <mutex>
#include <vector>

#include "last_error.h"

namespace win32k {
namespace {

// Handle values are multiples of 4 from 0x100 up to below 0x10000. The lowest
// 64 KiB of a Linux process are never mapped, so a handle can never equal the
// address of a fixed memory block, which is its own handle.
constexpr uintptr_t kFirstHandle = 0x100;
constexpr uintptr_t kHandleStep = 4;
constexpr uintptr_t kHandleLimit = 0x10000;
constexpr size_t kSlotCount = (kHandleLimit - kFirstHandle) / kHandleStep;

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<KernelObject> object) {
        std::lock_guard lock(mutex_);
        if (slots_.empty()) slots_.resize(kSlotCount);
        // Allocation walks round the table, so a closed value comes back only
        // after every other free value has been handed out: a stale handle
        // then fails instead of reaching a newer object.
        for (size_t tried = 0; tried < kSlotCount; ++tried) {
            size_t slot = next_;
            next_ = (next_ + 1) % kSlotCount;
            if (slots_[slot]) continue;
            slots_[slot] = std::move(object);
            return reinterpret_cast<HANDLE>(kFirstHandle + slot * kHandleStep);
        }
        return nullptr;
    }

    std::shared_ptr<KernelObject> Find(HANDLE handle) {
        size_t slot = 0;
        if (!SlotOf(handle, &slot)) return nullptr;
        std::lock_guard lock(mutex_);
        if (slots_.empty()) return nullptr;
        return slots_[slot];
    }

    std::shared_ptr<KernelObject> Remove(HANDLE handle, uint32_t kindMask) {
        size_t slot = 0;
        if (!SlotOf(handle, &slot)) return nullptr;
        std::lock_guard lock(mutex_);
        if (slots_.empty() || !slots_[slot] || (KindBit(slots_[slot]->kind()) & kindMask) == 0)
            return nullptr;
        return std::move(slots_[slot]);
    }

    size_t Count(ObjectKind kind) {
        std::lock_guard lock(mutex_);
        size_t count = 0;
        for (const std::shared_ptr<KernelObject>& object : slots_) {
            if (object && object->kind() == kind) ++count;
        }
        return count;
    }

private:
    static bool SlotOf(HANDLE handle, size_t* slot) {
        auto value = reinterpret_cast<uintptr_t>(handle);
        if (value < kFirstHandle || value >= kHandleLimit || value % kHandleStep != 0) return false;
        *slot = (value - kFirstHandle) / kHandleStep;
        return true;
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<KernelObject>> slots_;
    size_t next_ = 0;
};

HandleTable& Table() {
    // Never destroyed: threads that outlive main may still close handles.
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) { return Table().Insert(std::move(object)); }

std::shared_ptr<KernelObject> FindObject(HANDLE handle) { return Table().Find(handle); }

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle, uint32_t kindMask) {
    return Table().Remove(handle, kindMask);
}

size_t CountHandles(ObjectKind kind) { return Table().Count(kind); }

}  // namespace win32k

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    using namespace win32k;
    // Memory blocks are released with GlobalFree, not closed.
    constexpr uint32_t kClosable =
        KindBit(ObjectKind::File) | KindBit(ObjectKind::Port) | KindBit(ObjectKind::Thread);
    std::shared_ptr<KernelObject> removed = RemoveHandle(object, kClosable);
    if (!removed) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    removed->OnHandleClosed();
    return TRUE;
}
