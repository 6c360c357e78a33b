#pragma once

#include <cstddef>

namespace Tarn {

class Allocator {
public:
    static void* Allocate(std::size_t bytes);  // null on failure
    static void Dispose(void* block, std::size_t bytes);
};

}  // namespace Tarn
