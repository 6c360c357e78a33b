#include "gildry/copy_memory.h"

#include <cstring>

extern "C" void* GD_CopyMemory(void* destination, const void* source, uint32_t count) {
    // Overlapping ranges copy as if through a temporary, like memmove.
    if (count != 0) std::memmove(destination, source, count);
    return destination;
}
