// What the rest of the stand-in learns about global memory blocks.
#pragma once

#include <cstddef>

namespace win32k {

// Blocks allocated and not yet freed, fixed and moveable alike.
size_t CountMemoryBlocks();

}  // namespace win32k
