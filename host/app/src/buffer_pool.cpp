#include "buffer_pool.h"

#include <cstdlib>
#include <new>

namespace host_app {

BufferPool::~BufferPool() {
    for (const Kept& k : kept_) std::free(k.memory);
}

void* BufferPool::Take(uint32_t byteSize, uint32_t alignment) {
    std::lock_guard<std::mutex> hold(lock_);
    // The most recently kept first: its pages are the likeliest in cache.
    for (std::size_t i = kept_.size(); i-- > 0;) {
        if (kept_[i].byteSize != byteSize || kept_[i].alignment != alignment) continue;
        void* memory = kept_[i].memory;
        kept_.erase(kept_.begin() + std::ptrdiff_t(i));
        bytes_ -= byteSize;
        return memory;
    }
    return nullptr;
}

bool BufferPool::Keep(void* memory, uint32_t byteSize, uint32_t alignment) {
    std::lock_guard<std::mutex> hold(lock_);
    if (byteSize == 0 || bytes_ + byteSize > limit_) return false;
    try {
        kept_.push_back(Kept{memory, byteSize, alignment});
    } catch (const std::bad_alloc&) {
        return false;
    }
    bytes_ += byteSize;
    return true;
}

void BufferPool::SetLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = bytes;
    TrimLocked();
}

std::size_t BufferPool::BytesKept() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

void BufferPool::TrimLocked() {
    while (bytes_ > limit_ && !kept_.empty()) {
        bytes_ -= kept_.front().byteSize;
        std::free(kept_.front().memory);
        kept_.erase(kept_.begin());
    }
}

}  // namespace host_app
