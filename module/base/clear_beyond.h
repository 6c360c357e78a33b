// The part of a buffer that a read past the end of its source could not
// fill: cleared, so that it never holds what an earlier use of the buffer
// left there.
#pragma once

#include <algorithm>
#include <cstddef>

namespace wave_module {

// Sets the elements of data from length up to capacity to value.
template <typename T>
void ClearBeyond(T* data, std::size_t length, std::size_t capacity, T value = T{}) {
    if (length < capacity) std::fill(data + length, data + capacity, value);
}

}  // namespace wave_module
