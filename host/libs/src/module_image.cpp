#include <link.h>

#include <cstring>
#include <new>

#include "little_endian.h"
#include "module_image.h"

namespace host_libs {
namespace {

// Resources are ELF notes of this owner and type in an allocated note
// section, so they are mapped with the image and reachable through its
// program headers. Descriptor: type name (8 bytes), id (u32), language
// (u16), code page (u16), byte count (u32), then the bytes.
constexpr char kResourceOwner[] = "WRES";  // with its NUL: the note's name size of 5
constexpr uint32_t kResourceNoteType = 1;
constexpr std::size_t kDescriptorHeaderBytes = 20;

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

}  // namespace

int32_t ReadImageResources(void* instance, std::vector<Tarn::Module::Resource>& out) {
    ImageSearch search{reinterpret_cast<uintptr_t>(instance)};
    dl_iterate_phdr(FindImage, &search);
    if (!search.found) return Tarn::Module::kNoImage;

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
                Tarn::Module::Resource resource{};
                std::memcpy(resource.typeName, d, kTypeNameBytes);
                resource.id = LoadU32(d + 8);
                resource.language = LoadU16(d + 12);
                resource.codePage = LoadU16(d + 14);
                resource.size = LoadU32(d + 16);
                resource.bytes = d + kDescriptorHeaderBytes;
                if (resource.size > descriptorBytes - kDescriptorHeaderBytes) continue;
                out.push_back(resource);
            }
        }
    } catch (const std::bad_alloc&) {
        return Tarn::Module::kOutOfMemory;
    }
    return Tarn::Module::kCreated;
}

}  // namespace host_libs
