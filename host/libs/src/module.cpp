/*
 * Exposes the named resources of an already loaded image for lookup by id and type name. Create
 * reads the whole list once through ReadImageResources and hands out a module only if that
 * succeeds; lookups then search that list. The pointers they return lead into the mapped image,
 * not to copies, so they last only as long as the mapping. FindResource and ReleaseResource share
 * an atomic count of outstanding lookups.
 */
#include "tarn/module.h"

#include <cstring>
#include <new>

#include "module_image.h"

namespace Tarn {
namespace {

using host_libs::kFirstNamePointer;
using host_libs::kTypeNameBytes;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Named types compare without regard to ASCII case, as the system's loader
// compares them.
bool TypeNameMatches(const char (&stored)[kTypeNameBytes], const char16_t* name) {
    std::size_t i = 0;
    for (; i < kTypeNameBytes && name[i] != u'\0'; ++i) {
        // The range test comes before the narrowing: 0x0141 would otherwise become 0x41 and match
        // 'A'.
        if (name[i] >= 0x80 || LowerAscii(char(name[i])) != LowerAscii(stored[i])) return false;
    }
    // A stored name that fills all 8 bytes has no NUL, so the requested name must end here too.
    if (i == kTypeNameBytes) return name[i] == u'\0';
    // "WAV" against a stored "WAVE" stops at i = 3, where 'E' remains, and fails.
    return stored[i] == '\0';
}

}  // namespace

int32_t Module::Create(void* instance, Ptr* out) {
    if (out == nullptr) return kBadArgument;
    *out = Ptr();
    if (instance == nullptr) return kBadArgument;

    auto* counter = static_cast<int32_t*>(Allocator::Allocate(sizeof(int32_t)));
    if (counter == nullptr) return kOutOfMemory;
    Module* module = new (std::nothrow) Module(instance);
    if (module == nullptr) {
        Allocator::Dispose(counter, sizeof(int32_t));
        return kOutOfMemory;
    }
    // Neither the counter nor the module has reached the caller yet, so a failure here must
    // release both.
    const int32_t found = host_libs::ReadImageResources(instance, module->resources_);
    if (found != kCreated) {
        delete module;
        Allocator::Dispose(counter, sizeof(int32_t));
        return found;
    }

    *counter = 1;
    out->Adopt(counter, module);
    return kCreated;
}

Module::~Module() = default;
void Module::Reserved1() {}
void Module::Reserved2() {}
void Module::Reserved4() {}
void Module::Reserved5() {}

const void* Module::FindResource(uint32_t id, const char16_t* typeName, uint32_t* size) {
    if (reinterpret_cast<uintptr_t>(typeName) < kFirstNamePointer) return nullptr;
    // With several languages of one resource, the first in the image wins.
    for (const Resource& resource : resources_) {
        if (resource.id != id || !TypeNameMatches(resource.typeName, typeName)) continue;
        __atomic_add_fetch(&outstanding_, 1, __ATOMIC_ACQ_REL);
        // Written only on a match; a failed lookup leaves the caller's value alone.
        if (size != nullptr) *size = resource.size;
        return resource.bytes;
    }
    return nullptr;
}

void Module::ReleaseResource(const void* resource) {
    // Only pointers this object handed out count; anything else is ignored.
    for (const Resource& r : resources_) {
        if (r.bytes != resource) continue;
        int32_t outstanding = __atomic_load_n(&outstanding_, __ATOMIC_ACQUIRE);
        // A failed exchange reloads outstanding, so the test for zero is repeated and surplus
        // releases cannot take the count negative.
        while (outstanding > 0 && !__atomic_compare_exchange_n(&outstanding_, &outstanding, outstanding - 1,
                                                               false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
        return;
    }
}

}  // namespace Tarn
