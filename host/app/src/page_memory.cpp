#include "page_memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace host_app {

void* MapSlab(std::size_t bytes, BlockPages pages) {
    // Twice the slab, so that an aligned slab lies inside; the rest goes back.
    void* mapped = ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t base = (start + bytes - 1) & ~(uintptr_t(bytes) - 1);
    if (base > start) ::munmap(mapped, base - start);
    if (const uintptr_t end = start + 2 * bytes; end > base + bytes) {
        ::munmap(reinterpret_cast<void*>(base + bytes), end - (base + bytes));
    }
    auto* slab = reinterpret_cast<void*>(base);
    // Advice only: without huge pages the slab is ordinary memory.
    (void)::madvise(slab, bytes, pages == BlockPages::Huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return slab;
}

void UnmapSlab(void* slab, std::size_t bytes) {
    // Unmarked before it goes back, since the next mapping may take its place.
    ASAN_UNPOISON_MEMORY_REGION(slab, bytes);
    ::munmap(slab, bytes);
}

void* AllocateAligned(std::size_t bytes, std::size_t alignment) {
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes == 0 ? 1 : bytes) != 0) return nullptr;
    return memory;
}

void FreeAligned(void* memory) { std::free(memory); }

void MarkUnused(const void* memory, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(memory, bytes); }
void MarkInUse(const void* memory, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(memory, bytes); }

}  // namespace host_app
