// Where an exception becomes the result the host receives. The only
// exceptions the module's code can meet come from allocation (bad_alloc, or
// length_error for a size past what a container can hold, from the standard
// containers and the host's string allocator), so none may unwind into the
// host: each is storage that could not be had.
#pragma once

#include <cstdint>

#include "wave_import/results.h"

namespace wave_module {

template <typename Work>
int32_t ResultOrOutOfMemory(Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return wave_import::resOutOfMemory;
    }
}

}  // namespace wave_module
