// The reference-counted pointer and the allocator of its counter blocks.
#include <gtest/gtest.h>

#include <cstdint>

#include "tarn/allocator.h"
#include "tarn/object_ptr.h"

namespace {

struct Counted {
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() { ++*destroyed_; }
    int* destroyed_;
};

using Ptr = Tarn::ObjectPtr<Counted>;

// A fresh object with a count of one, as a factory hands it out.
Ptr Make(int* destroyed) {
    auto* counter = static_cast<int32_t*>(Tarn::Allocator::Allocate(sizeof(int32_t)));
    *counter = 1;
    Ptr p;
    p.Adopt(counter, new Counted(destroyed));
    return p;
}

TEST(ObjectPtr, CopiesShareOneCountAndTheLastReleaseDeletes) {
    int destroyed = 0;
    Ptr a = Make(&destroyed);
    ASSERT_TRUE(a);
    int32_t* counter = a.Counter();
    EXPECT_EQ(*counter, 1);
    {
        Ptr b = a;
        Ptr c;
        c = b;
        EXPECT_EQ(*counter, 3);
        EXPECT_EQ(c.Get(), a.Get());
        EXPECT_EQ(c.Counter(), counter);
    }
    EXPECT_EQ(*counter, 1);
    EXPECT_EQ(destroyed, 0);
    a.Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(a);
    EXPECT_EQ(a.Counter(), nullptr);
    a.Release();  // empty: nothing happens
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectPtr, AssignmentReleasesWhatTheTargetHeld) {
    int firstDestroyed = 0;
    int secondDestroyed = 0;
    Ptr first = Make(&firstDestroyed);
    Ptr second = Make(&secondDestroyed);
    Ptr keep = second;

    second = first;  // the target's old object loses one holder
    EXPECT_EQ(secondDestroyed, 0);
    EXPECT_EQ(*keep.Counter(), 1);
    EXPECT_EQ(*first.Counter(), 2);

    keep = first;  // and now its last
    EXPECT_EQ(secondDestroyed, 1);
    EXPECT_EQ(*first.Counter(), 3);

    // Shutdown's form: an empty value over the global drops its reference.
    Ptr global = first;
    first = Ptr();
    second = Ptr();
    keep = Ptr();
    EXPECT_EQ(firstDestroyed, 0);
    EXPECT_EQ(*global.Counter(), 1);
    global = Ptr();
    EXPECT_EQ(firstDestroyed, 1);
    EXPECT_FALSE(global);
    global = Ptr();  // a second shutdown changes nothing
    EXPECT_FALSE(global);
}

TEST(ObjectPtr, SelfAssignmentKeepsTheObject) {
    int destroyed = 0;
    Ptr a = Make(&destroyed);
    Ptr& alias = a;
    a = alias;
    EXPECT_EQ(destroyed, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a.Counter(), 1);
}

TEST(ObjectPtr, AdoptReplacesAndReleasesTheHeldObject) {
    int firstDestroyed = 0;
    int secondDestroyed = 0;
    Ptr p = Make(&firstDestroyed);
    auto* counter = static_cast<int32_t*>(Tarn::Allocator::Allocate(sizeof(int32_t)));
    *counter = 1;
    p.Adopt(counter, new Counted(&secondDestroyed));
    EXPECT_EQ(firstDestroyed, 1);
    EXPECT_EQ(p.Counter(), counter);
    p.Release();
    EXPECT_EQ(secondDestroyed, 1);
}

TEST(TarnAllocator, BlocksHoldTheirSizeAndAreAligned) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4), std::size_t(250),
                             std::size_t(4096), std::size_t(1) << 20}) {
        auto* p = static_cast<uint8_t*>(Tarn::Allocator::Allocate(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
        for (std::size_t i = 0; i < size; ++i) p[i] = uint8_t(i);
        Tarn::Allocator::Dispose(p, size);
    }
    EXPECT_EQ(Tarn::Allocator::Allocate(SIZE_MAX), nullptr);
    Tarn::Allocator::Dispose(nullptr, 4);
}

// A dispose with another byte count, or a second dispose, would hand the
// block to the wrong class or twice; it stops the process at the bad call.
TEST(TarnAllocatorDeathTest, RefusesAWrongSizeOrASecondDispose) {
    EXPECT_DEATH(
        {
            void* p = Tarn::Allocator::Allocate(4);
            Tarn::Allocator::Dispose(p, 8);
        },
        "");
    EXPECT_DEATH(
        {
            void* p = Tarn::Allocator::Allocate(4);
            Tarn::Allocator::Dispose(p, 4);
            Tarn::Allocator::Dispose(p, 4);
        },
        "");
}

}  // namespace
