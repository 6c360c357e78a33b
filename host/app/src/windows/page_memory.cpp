#include "page_memory.h"

#include <malloc.h>
#include <windows.h>

#include <cstdint>

namespace host_app {

void* MapSlab(std::size_t bytes, BlockPages pages) {
    // Large pages need a privilege a host seldom holds; without it the slab
    // is ordinary pages, as the advice on the other build may leave it.
    if (pages == BlockPages::Huge) {
        const SIZE_T large = GetLargePageMinimum();
        if (large != 0 && bytes % large == 0) {
            if (void* slab = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                                          PAGE_READWRITE)) {
                if ((reinterpret_cast<uintptr_t>(slab) & (bytes - 1)) == 0) return slab;
                VirtualFree(slab, 0, MEM_RELEASE);
            }
        }
    }
    // A reservation is released only whole, so the aligned slab is found in a
    // reservation of twice its size, which is then given back and taken again
    // at the aligned address. Another thread may take that range between the
    // two calls, hence the retries.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* reserved = VirtualAlloc(nullptr, 2 * bytes, MEM_RESERVE, PAGE_NOACCESS);
        if (reserved == nullptr) return nullptr;
        const auto start = reinterpret_cast<uintptr_t>(reserved);
        const uintptr_t base = (start + bytes - 1) & ~(uintptr_t(bytes) - 1);
        VirtualFree(reserved, 0, MEM_RELEASE);
        if (void* slab = VirtualAlloc(reinterpret_cast<void*>(base), bytes, MEM_RESERVE | MEM_COMMIT,
                                      PAGE_READWRITE)) {
            return slab;
        }
    }
    return nullptr;
}

void UnmapSlab(void* slab, std::size_t) { VirtualFree(slab, 0, MEM_RELEASE); }

void* AllocateAligned(std::size_t bytes, std::size_t alignment) {
    return _aligned_malloc(bytes == 0 ? 1 : bytes, alignment);
}

void FreeAligned(void* memory) { _aligned_free(memory); }

// No address sanitizer on this build.
void MarkUnused(const void*, std::size_t) {}
void MarkInUse(const void*, std::size_t) {}

}  // namespace host_app
