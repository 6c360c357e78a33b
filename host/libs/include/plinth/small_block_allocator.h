// The host core library's small-block allocator: fixed size classes carved
// from pages, for the many small nodes and strings the host and its modules
// allocate. Thread-safe.
#pragma once

#include <cstddef>
#include <new>

namespace Plinth::utility {

class SmallBlockAllocator {
public:
    // Null when no memory is left. Blocks above the largest class come from
    // the general heap; Dispose must be given the same byte count.
    static void* Allocate(std::size_t bytes);
    static void Dispose(void* block, std::size_t bytes);

    template <class T>
    class STLAllocator {
    public:
        using value_type = T;
        STLAllocator() noexcept = default;
        template <class U>
        STLAllocator(const STLAllocator<U>&) noexcept {}

        T* allocate(std::size_t n) {
            void* p = Allocate(n * sizeof(T));
            if (p == nullptr) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        void deallocate(T* p, std::size_t n) noexcept { Dispose(p, n * sizeof(T)); }

        template <class U>
        bool operator==(const STLAllocator<U>&) const noexcept {
            return true;
        }
        template <class U>
        bool operator!=(const STLAllocator<U>&) const noexcept {
            return false;
        }
    };
};

}  // namespace Plinth::utility
