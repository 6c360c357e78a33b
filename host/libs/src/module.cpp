#include "tarn/module.h"

#include <link.h>

#include <cstring>
#include <new>

#include "little_endian.h"

namespace Tarn {
namespace {

using host_libs::LoadU16;
using host_libs::LoadU32;

// Resources are ELF notes of this owner and type in an allocated note
// section, so they are mapped with the image and reachable through its
// program headers. Descriptor: type name (8 bytes), id (u32), language
// (u16), code page (u16), byte count (u32), then the bytes.
constexpr char kResourceOwner[] = "WRES";  // with its NUL: the note's name size of 5
constexpr uint32_t kResourceNoteType = 1;
constexpr std::size_t kDescriptorHeaderBytes = 20;
constexpr std::size_t kTypeNameBytes = 8;
// Values below this in place of a type name are numeric types, which no
// resource of ours has.
constexpr uintptr_t kFirstNamePointer = 0x10000;

struct ImageSearch {
    uintptr_t address;
    bool found = false;
    ElfW(Addr) base = 0;
    const ElfW(Phdr) * headers = nullptr;
    std::size_t headerCount = 0;
};

// The object whose loaded segments contain the address. Only headers are
// recorded here: nothing that may throw runs inside the loader's walk.
int FindImage(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<ImageSearch*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (search->address - start < header.p_memsz) {
            search->found = true;
            search->base = info->dlpi_addr;
            search->headers = info->dlpi_phdr;
            search->headerCount = info->dlpi_phnum;
            return 1;
        }
    }
    return 0;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Named types compare without regard to ASCII case, as the system's loader
// compares them.
bool TypeNameMatches(const char (&stored)[kTypeNameBytes], const char16_t* name) {
    std::size_t i = 0;
    for (; i < kTypeNameBytes && name[i] != u'\0'; ++i) {
        if (name[i] >= 0x80 || LowerAscii(char(name[i])) != LowerAscii(stored[i])) return false;
    }
    if (i == kTypeNameBytes) return name[i] == u'\0';
    return stored[i] == '\0';
}

}  // namespace

int32_t Module::Create(void* instance, Ptr* out) {
    if (out == nullptr) return kBadArgument;
    *out = Ptr();
    if (instance == nullptr) return kBadArgument;

    ImageSearch search{reinterpret_cast<uintptr_t>(instance)};
    dl_iterate_phdr(FindImage, &search);
    if (!search.found) return kNoImage;

    auto* counter = static_cast<int32_t*>(Allocator::Allocate(sizeof(int32_t)));
    if (counter == nullptr) return kOutOfMemory;
    Module* module = new (std::nothrow) Module(instance);
    if (module == nullptr) {
        Allocator::Dispose(counter, sizeof(int32_t));
        return kOutOfMemory;
    }

    try {
        for (std::size_t h = 0; h < search.headerCount; ++h) {
            const ElfW(Phdr)& header = search.headers[h];
            if (header.p_type != PT_NOTE) continue;
            const auto* segment = reinterpret_cast<const uint8_t*>(search.base + header.p_vaddr);
            const uint64_t length = header.p_memsz;
            // Notes of 8-byte aligned segments pad name and descriptor to 8.
            const uint64_t align = header.p_align == 8 ? 8 : 4;
            const auto padded = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };

            uint64_t at = 0;
            while (length - at >= 12) {
                const uint32_t nameBytes = LoadU32(segment + at);
                const uint32_t descriptorBytes = LoadU32(segment + at + 4);
                const uint32_t type = LoadU32(segment + at + 8);
                const uint64_t name = at + 12;
                const uint64_t descriptor = name + padded(nameBytes);
                // A note that runs past its segment ends the walk of it.
                if (descriptor > length || descriptorBytes > length - descriptor) break;
                at = descriptor + padded(descriptorBytes);

                if (type != kResourceNoteType || nameBytes != sizeof kResourceOwner ||
                    std::memcmp(segment + name, kResourceOwner, sizeof kResourceOwner) != 0 ||
                    descriptorBytes < kDescriptorHeaderBytes) {
                    continue;
                }
                const uint8_t* d = segment + descriptor;
                Resource resource{};
                std::memcpy(resource.typeName, d, kTypeNameBytes);
                resource.id = LoadU32(d + 8);
                resource.language = LoadU16(d + 12);
                resource.codePage = LoadU16(d + 14);
                resource.size = LoadU32(d + 16);
                resource.bytes = d + kDescriptorHeaderBytes;
                if (resource.size > descriptorBytes - kDescriptorHeaderBytes) continue;
                module->resources_.push_back(resource);
            }
        }
    } catch (const std::bad_alloc&) {
        delete module;
        Allocator::Dispose(counter, sizeof(int32_t));
        return kOutOfMemory;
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
        while (outstanding > 0 && !__atomic_compare_exchange_n(&outstanding_, &outstanding, outstanding - 1,
                                                               false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
        return;
    }
}

}  // namespace Tarn
