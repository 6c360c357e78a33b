// The system memory under the host's block buffers: slabs mapped at their own
// size's alignment, heap buffers at an alignment asked for, and the address
// sanitizer's marks on pool memory that no buffer holds. One file per system
// implements it.
#pragma once

#include <cstddef>

#include "host_app/host.h"

namespace host_app {

// bytes of fresh memory aligned to bytes (a power of two), on huge pages
// where the system gives them and pages asks for them; null on failure.
void* MapSlab(std::size_t bytes, BlockPages pages);
void UnmapSlab(void* slab, std::size_t bytes);

// Heap memory at alignment (a power of two of at least 16); a zero size
// still gets a unique address. Freed with FreeAligned.
void* AllocateAligned(std::size_t bytes, std::size_t alignment);
void FreeAligned(void* memory);

// Unused pool memory is marked for the address sanitizer where there is one,
// so that a use of a released buffer is caught as with heap memory.
void MarkUnused(const void* memory, std::size_t bytes);
void MarkInUse(const void* memory, std::size_t bytes);

}  // namespace host_app
