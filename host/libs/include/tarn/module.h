// The host's object for a loaded module: it finds the module's resources in
// the module's own image, as the system's resource loader would.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/object_ptr.h"

namespace Tarn {

class Module {
public:
    using Ptr = ObjectPtr<Module, AtomicValue>;

    // Results of Create.
    static constexpr int32_t kCreated = 0;
    static constexpr int32_t kBadArgument = 1;  // null instance or out
    static constexpr int32_t kNoImage = 2;      // instance lies in no loaded object
    static constexpr int32_t kOutOfMemory = 3;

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
    int32_t OutstandingResources() const { return __atomic_load_n(&outstanding_, __ATOMIC_ACQUIRE); }

    // One resource of the image; its bytes stay mapped while the image is.
    struct Resource {
        char typeName[8];  // ASCII, NUL-padded
        uint32_t id;
        uint16_t language;
        uint16_t codePage;
        const uint8_t* bytes;
        uint32_t size;
    };

private:
    explicit Module(void* instance) : instance_(instance) {}
    void* instance_;
    int32_t outstanding_ = 0;
    std::vector<Resource> resources_;
};

}  // namespace Tarn
