// The process-wide table that turns handle values into kernel objects. Files,
// completion ports, threads and moveable memory blocks share it, so a handle
// that one library opens is the same handle that another reads or closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "last_error.h"
#include "win32/kernel.h"

namespace win32k {

enum class ObjectKind : uint8_t { File, Port, Thread, Memory };

class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) : kind_(kind) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    ObjectKind kind() const { return kind_; }

    // Runs once when the object's handle is removed from the table. Calls
    // still in flight on other threads keep the object alive until they end.
    virtual void OnHandleClosed() {}

private:
    ObjectKind kind_;
};

// A new handle for object; null when every handle value is in use.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

std::shared_ptr<KernelObject> FindObject(HANDLE handle);

// The object behind handle if it is of kind T::kKind, else null.
template <class T>
std::shared_ptr<T> Find(HANDLE handle) {
    std::shared_ptr<KernelObject> object = FindObject(handle);
    if (!object || object->kind() != T::kKind) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// As Find, for a call that fails on a handle naming no T: that failure's
// error is set for GetLastError.
template <class T>
std::shared_ptr<T> FindOrFail(HANDLE handle) {
    std::shared_ptr<T> object = Find<T>(handle);
    if (!object) SetError(ERROR_INVALID_HANDLE);
    return object;
}

// Takes the handle out of the table if its object is of one of the kinds in
// kindMask (bit 1 << kind); null, and the table unchanged, otherwise. The
// caller runs OnHandleClosed.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle, uint32_t kindMask);

// Handles in the table whose objects are of kind.
size_t CountHandles(ObjectKind kind);

constexpr uint32_t KindBit(ObjectKind kind) { return 1u << static_cast<uint32_t>(kind); }

}  // namespace win32k
