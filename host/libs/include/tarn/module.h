// The host's object for a loaded module: it finds the module's resources in
// the module's own image, as the system's resource loader would.
#pragma once

#include <cstdint>

#include "tarn/object_ptr.h"

namespace Tarn {

class Module {
public:
    using Ptr = ObjectPtr<Module, AtomicValue>;

    // Fills out with a new module object for the loaded image whose base
    // address is instance. Non-zero on failure (out is then left empty).
    static int32_t Create(void* instance, Ptr* out);

    // Virtual operations in their slot order: deleting destructor (0),
    // resource lookup (3), resource release (6).
    virtual ~Module();
    virtual void Reserved1();
    virtual void Reserved2();
    // Pointer to the bytes of resource id of the type named typeName, and
    // their count in *size; null when there is none.
    virtual const void* FindResource(uint32_t id, const char16_t* typeName, uint32_t* size);
    virtual void Reserved4();
    virtual void Reserved5();
    virtual void ReleaseResource(const void* resource);

    void* Instance() const { return instance_; }
    // Resources handed out and not yet released.
    int32_t OutstandingResources() const { return outstanding_; }

private:
    explicit Module(void* instance) : instance_(instance) {}
    void* instance_;
    int32_t outstanding_ = 0;
};

}  // namespace Tarn
