// A reference-counted pointer of two words: the counter block, then the
// object. The counter lives in a 4-byte block from Tarn::Allocator.
#pragma once

#include <cstdint>

#include "tarn/allocator.h"

namespace Tarn {

struct AtomicValue {
    static void Increment(int32_t* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL); }
    static int32_t Decrement(int32_t* counter) { return __atomic_sub_fetch(counter, 1, __ATOMIC_ACQ_REL); }
};

template <class T, class CounterPolicy = AtomicValue>
class ObjectPtr {
public:
    ObjectPtr() = default;
    ObjectPtr(const ObjectPtr& other) : counter_(other.counter_), object_(other.object_) {
        if (counter_ != nullptr) CounterPolicy::Increment(counter_);
    }
    ~ObjectPtr() { Release(); }

    // Copy and swap: assigning a pointer to itself, or to another that shares
    // its object, keeps the object alive until the old reference is released.
    ObjectPtr& operator=(const ObjectPtr& other) {
        ObjectPtr temporary(other);
        Swap(temporary);
        return *this;
    }

    // Takes a fresh object with a count of one. Used by the object's factory.
    void Adopt(int32_t* counter, T* object) {
        ObjectPtr temporary;
        temporary.counter_ = counter;
        temporary.object_ = object;
        Swap(temporary);
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    int32_t* Counter() const { return counter_; }

    void Release() {
        if (counter_ == nullptr) return;
        if (CounterPolicy::Decrement(counter_) == 0) {
            delete object_;  // the object's deleting destructor
            Allocator::Dispose(counter_, sizeof(int32_t));
        }
        counter_ = nullptr;
        object_ = nullptr;
    }

private:
    void Swap(ObjectPtr& other) {
        int32_t* c = counter_;
        T* o = object_;
        counter_ = other.counter_;
        object_ = other.object_;
        other.counter_ = c;
        other.object_ = o;
    }

    int32_t* counter_ = nullptr;
    T* object_ = nullptr;
};

}  // namespace Tarn
