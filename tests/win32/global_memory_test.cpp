// Global memory: fixed blocks are their own handles; moveable blocks have
// handles of their own, lock counts and a way back from address to handle.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "win32/kernel.h"

namespace {

// Checks the global memory calls by return value and last error together, because one return value
// can stand for two outcomes. A false GlobalUnlock means either that the count has just reached
// zero or that nothing was locked, and GlobalFree gives null on success but its own argument on
// failure. Later tests take up zeroed memory, requests that must be refused, values that are not
// live blocks, and the lock count under four threads. Calls within a test depend on their order,
// since a check reads the lock count or last error that earlier calls left.
TEST(GlobalMemory, MoveableBlockHasAHandleDistinctFromItsAddress) {
    // The codec header's flags: moveable and shared.
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, 84);
    ASSERT_NE(handle, nullptr);
    void* address = GlobalLock(handle);
    ASSERT_NE(address, nullptr);
    EXPECT_NE(address, handle);
    std::memset(address, 0x5A, 84);  // the whole block is usable
    // This second lock raises the count to 2, which is why the first unlock below returns true and
    // the second returns false.
    EXPECT_EQ(GlobalLock(handle), address);
    EXPECT_EQ(GlobalHandle(address), handle);

    EXPECT_TRUE(GlobalUnlock(handle));  // still locked once
    // A nonzero seed shows that the unlock reaching zero stores ERROR_SUCCESS itself; a leftover
    // zero would otherwise pass the check.
    SetLastError(0xDEAD);
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // The block's address is not its handle.
    EXPECT_EQ(GlobalLock(address), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(GlobalFree(handle), nullptr);
    // From here on the handle and address are stale and serve only as values to look up; nothing
    // may write through them.
    EXPECT_EQ(GlobalLock(handle), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalHandle(address), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalFree(handle), handle);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(GlobalMemory, FixedBlockIsItsOwnHandle) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_EQ(GlobalHandle(block), block);
    // Fixed blocks keep no lock count.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_EQ(GlobalFree(block), nullptr);
    // The second free gets its argument back, the sign of failure, where the first one got null.
    EXPECT_EQ(GlobalFree(block), block);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The parameter is the flag set passed to GlobalAlloc; each instance includes GMEM_ZEROINIT.
class ZeroInitTest : public ::testing::TestWithParam<UINT> {};

// A small block, and one large enough that freed memory of its size is
// kept for the next block of that size.
TEST_P(ZeroInitTest, BlockStartsZeroed) {
    // 4099 is 4096 + 3, so clearing only whole words or whole 4096-byte pages would leave the last
    // bytes dirty.
    for (SIZE_T size : {SIZE_T{4099}, SIZE_T{1} << 20}) {
        SCOPED_TRACE(size);
        // A dirty block of the same size first, so a missing zeroing shows
        // when the same memory comes back.
        HGLOBAL dirty = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
        ASSERT_NE(dirty, nullptr);
        void* dirtyBytes = GlobalLock(dirty);
        ASSERT_NE(dirtyBytes, nullptr);
        std::memset(dirtyBytes, 0xA5, size);
        GlobalUnlock(dirty);
        GlobalFree(dirty);

        HGLOBAL handle = GlobalAlloc(GetParam(), size);
        ASSERT_NE(handle, nullptr);
        // GlobalLock returns a fixed block unchanged, so the same path reads fixed and moveable
        // blocks.
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(handle));
        ASSERT_NE(bytes, nullptr);
        // Counting the dirty bytes gives one failure that tells how many there were, not up to a
        // million separate ones.
        SIZE_T nonZero = 0;
        for (SIZE_T i = 0; i < size; ++i) nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        GlobalUnlock(handle);
        EXPECT_EQ(GlobalFree(handle), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, ZeroInitTest,
                         ::testing::Values(GMEM_FIXED | GMEM_ZEROINIT, GMEM_MOVEABLE | GMEM_ZEROINIT,
                                           GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT));

TEST(GlobalMemory, ImpossibleRequestsFailCleanly) {
    struct {
        const char* name;
        UINT flags;
        // Sizes near SIZE_MAX would wrap if anything were added to them: SIZE_MAX + 16 comes to
        // 15, a request that could wrongly succeed.
        SIZE_T bytes;
        DWORD error;
    } cases[] = {
        {"ZeroBytesFixed", GMEM_FIXED, 0, ERROR_NOT_ENOUGH_MEMORY},
        {"ZeroBytesMoveable", GMEM_MOVEABLE, 0, ERROR_NOT_ENOUGH_MEMORY},
        {"AllOfTheAddressSpace", GMEM_MOVEABLE, SIZE_MAX, ERROR_NOT_ENOUGH_MEMORY},
        {"HalfTheAddressSpace", GMEM_FIXED, SIZE_T{0x80000000u}, ERROR_NOT_ENOUGH_MEMORY},
        {"UnknownFlag", 0x8000, 16, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the error of the case before cannot satisfy this one.
        SetLastError(0);
        EXPECT_EQ(GlobalAlloc(c.flags, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(GlobalMemory, UnknownHandlesAndAddressesAreRefused) {
    int onTheStack = 0;
    HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_EQ(GlobalFree(freed), nullptr);
    // One address that was never a block and one handle that used to be live; both must be refused
    // in the same way.
    HGLOBAL unknown[] = {&onTheStack, freed};
    for (HGLOBAL memory : unknown) {
        SetLastError(0);
        EXPECT_EQ(GlobalLock(memory), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(GlobalUnlock(memory));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(GlobalHandle(memory), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalFree(memory), memory);
    }
    // Null in, null out: freeing null reads as success, unlike the unknown values above.
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, MoveableHandleIsNotClosedByCloseHandle) {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The lock still working proves that the refused CloseHandle left the block alive.
    EXPECT_NE(GlobalLock(handle), nullptr);
    GlobalUnlock(handle);
    EXPECT_EQ(GlobalFree(handle), nullptr);
}

// Each thread gets its own LockLoop, so mismatches can be a plain int: one thread writes it, and
// the test reads it after the wait.
struct LockLoop {
    HGLOBAL handle;
    void* expected;
    int mismatches;
};

// Locks and unlocks in pairs, so 2000 rounds add nothing to the count. Wrong addresses are counted
// here and checked later on the test's own thread.
DWORD WINAPI LockAndUnlock(void* parameter) {
    auto* loop = static_cast<LockLoop*>(parameter);
    for (int i = 0; i < 2000; ++i) {
        if (GlobalLock(loop->handle) != loop->expected) ++loop->mismatches;
        GlobalUnlock(loop->handle);
    }
    return 0;
}

TEST(GlobalMemory, LockCountsStayExactAcrossThreads) {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 64);
    void* address = GlobalLock(handle);  // held throughout: the count never reaches 0
    ASSERT_NE(address, nullptr);
    constexpr int kThreads = 4;
    LockLoop loops[kThreads];
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        loops[i] = {handle, address, 0};
        threads[i] = CreateThread(nullptr, 0, LockAndUnlock, &loops[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(loops[i].mismatches, 0);
        CloseHandle(threads[i]);
    }
    // Exactly the one lock taken above is left.
    EXPECT_FALSE(GlobalUnlock(handle));
    // ERROR_SUCCESS means the count went from 1 to 0. A lost increment could give ERROR_NOT_LOCKED
    // here, and a lost decrement would have made the unlock return true.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalFree(handle), nullptr);
}

}  // namespace
