// Block buffers: alignment, size, access and reference counting.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "host_suites.h"

// An allocation the host cannot serve must come back as a status, also under
// AddressSanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace wave_import;
using host_test::AcquireSuites;

// Each test runs on a default-constructed host of its own, so one test's buffers and cached blocks
// do not show up in the next one's counts. The suites are reached through that host in SetUp, and
// most tests end by checking that LiveBuffers is back to 0.
class Buffers : public ::testing::Test {
protected:
    void SetUp() override {
        s = AcquireSuites(host);
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can call through
        // these pointers without checking them.
        ASSERT_NE(s.creator, nullptr);
        ASSERT_NE(s.buffer, nullptr);
        ASSERT_NE(s.size, nullptr);
        ASSERT_NE(s.cache, nullptr);
    }
    host_app::Host host;
    host_test::Suites s;
};

TEST_F(Buffers, MemoryIsAlignedAsAskedAndAsLargeAsCreated) {
    const uint32_t alignments[] = {16, 32, 64, 512, 4096, 65536};
    // Size 0 must still give a non-null, aligned address. 1000 and 4097 are not multiples of any
    // alignment above, so rounding inside the allocation must not leak into the reported size.
    const uint32_t sizes[] = {0, 1, 1000, 4097, 1u << 20};
    for (uint32_t alignment : alignments) {
        for (uint32_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << ", size " << size);
            VexelHandle buffer = nullptr;
            ASSERT_EQ(s.creator->createBuffer(&buffer, kVexelKindBlock, size, alignment), 0);
            ASSERT_NE(buffer, nullptr);
            void* memory = nullptr;
            ASSERT_EQ(s.buffer->getAddress(buffer, kVexelAccessWrite, &memory), 0);
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignment, 0u);
            std::memset(memory, 0xA5, size);  // every byte is writable (sanitizers see past it)
            // Starts at a value that no tested size has, so a getSize that succeeds without
            // writing fails the comparison.
            uint32_t reported = 0xDEADBEEF;
            ASSERT_EQ(s.size->getSize(buffer, &reported), 0);
            EXPECT_EQ(reported, size);
            void* readAddress = nullptr;
            ASSERT_EQ(s.buffer->getAddress(buffer, kVexelAccessRead, &readAddress), 0);
            EXPECT_EQ(readAddress, memory);
            s.buffer->release(buffer);
        }
    }
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Buffers, RefusesAlignmentsThatAreNotPowersOfTwoOfAtLeastSixteen) {
    // 0 to 8 fall below the minimum of 16. The rest are not powers of two: 48 is a multiple of 16
    // and still refused, and 0x80000001 has only its highest and lowest bits set.
    const uint32_t alignments[] = {0, 1, 2, 4, 8, 3, 24, 48, 100, 4095, 0x80000001u};
    for (uint32_t alignment : alignments) {
        SCOPED_TRACE(alignment);
        int sentinel = 0;
        // The handle starts non-null, so the null check below proves that the failed call cleared
        // it. It is compared, not used as a buffer.
        VexelHandle buffer = reinterpret_cast<VexelHandle>(&sentinel);
        EXPECT_EQ(s.creator->createBuffer(&buffer, kVexelKindBlock, 4096, alignment),
                  host_app::kSuiteBadAlignment);
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Buffers, RefusesBadArgumentsWithNegativeStatuses) {
    VexelHandle buffer = nullptr;
    EXPECT_LT(s.creator->createBuffer(nullptr, kVexelKindBlock, 64, 16), 0);
    EXPECT_LT(s.creator->createBuffer(&buffer, 1, 64, 16), 0) << "only block buffers are made";
    EXPECT_EQ(buffer, nullptr);
    // 0xFFFFFFF0 plus the alignment of 16 is exactly 2^32, which a 32-bit sum would wrap to 0 and
    // turn into a tiny allocation.
    EXPECT_LT(s.creator->createBuffer(&buffer, kVexelKindBlock, 0xFFFFFFF0u, 16), 0)
        << "4 GiB on a 32-bit host";
    EXPECT_EQ(buffer, nullptr);

    ASSERT_EQ(s.creator->createBuffer(&buffer, kVexelKindBlock, 64, 16), 0);
    for (int32_t access : {1, 3, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(access);
        int sentinel = 0;
        // Non-null at the start, so a refused access has to overwrite it with null instead of
        // leaving a stale address.
        void* memory = &sentinel;
        EXPECT_EQ(s.buffer->getAddress(buffer, access, &memory), host_app::kSuiteBadArgument);
        EXPECT_EQ(memory, nullptr);
    }
    // From here on only the sign of the status is checked. The buffer is still valid, so in the
    // calls that pass it the null output pointer is the reason for refusal.
    EXPECT_LT(s.buffer->getAddress(buffer, kVexelAccessRead, nullptr), 0);
    void* memory = nullptr;
    EXPECT_LT(s.buffer->getAddress(nullptr, kVexelAccessRead, &memory), 0);
    EXPECT_LT(s.size->getSize(buffer, nullptr), 0);
    uint32_t size = 0;
    EXPECT_LT(s.size->getSize(nullptr, &size), 0);
    EXPECT_LT(s.buffer->release(nullptr), 0);
    EXPECT_LT(s.cache->add(1, nullptr, 0), 0);
    EXPECT_LT(s.cache->find(1, 0, nullptr), 0);
    s.buffer->release(buffer);
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Buffers, ABufferLivesUntilEveryHolderReleasedIt) {
    // The references run: 1 from MakeBlock, 2 after the add, 1 after the creator's release, 3
    // after two finds, 2 and then 1 as the finders release, and 0 once EvictAll drops the cache's
    // own.
    VexelHandle buffer = host_test::MakeBlock(s, 256, 0x11);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(host.LiveBuffers(), 1);
    ASSERT_EQ(s.cache->add(3, buffer, 9), 0);
    s.buffer->release(buffer);  // the creator's reference
    EXPECT_EQ(host.LiveBuffers(), 1) << "the cache still holds it";

    VexelHandle first = nullptr;
    VexelHandle second = nullptr;
    ASSERT_EQ(s.cache->find(3, 9, &first), 0);
    ASSERT_EQ(s.cache->find(3, 9, &second), 0);
    // Equal handles show that a find hands out the cached buffer itself, not a copy. Each find
    // still adds a reference, so each needs its own release.
    EXPECT_EQ(first, buffer);
    EXPECT_EQ(second, buffer);
    EXPECT_EQ(host_test::FirstByte(s, first), 0x11);

    host.EvictAll();
    EXPECT_EQ(host.Stats().blocks, 1u) << "held blocks are not evicted";
    s.buffer->release(first);
    host.EvictAll();
    EXPECT_EQ(host.Stats().blocks, 1u) << "one finder still holds it";
    s.buffer->release(second);
    EXPECT_EQ(host.LiveBuffers(), 1) << "only the cache holds it now";
    host.EvictAll();
    EXPECT_EQ(host.Stats().blocks, 0u);
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Buffers, ACachedBlockIsReadOnly) {
    VexelHandle buffer = host_test::MakeBlock(s, 128, 0x22);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(s.cache->add(1, buffer, 0), 0);
    // Every reader that finds the block shares its bytes.
    void* memory = &memory;
    // The refusal applies even to the creator, who still holds a reference, so a block has to be
    // filled before it is added. The pointer was non-null before the call, which makes the null
    // check meaningful.
    EXPECT_EQ(s.buffer->getAddress(buffer, kVexelAccessWrite, &memory), host_app::kSuiteReadOnly);
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(s.buffer->getAddress(buffer, kVexelAccessRead, &memory), 0);
    EXPECT_NE(memory, nullptr);
    s.buffer->release(buffer);
}

// Block-sized memory is kept when released and serves the next buffer of
// its size, so that a new block costs no fresh pages; past the pool's limit
// (a cache budget and some) buffers come from the heap, and all of them are
// whole, aligned and distinct.
TEST_F(Buffers, ReleasedBlockMemoryServesTheNextBlock) {
    constexpr uint32_t kBlock = 1u << 20;
    // EXPECT is used here because gtest's ASSERT macros return without a value, which a lambda
    // that returns a pair cannot do.
    auto create = [&](uint32_t alignment) {
        VexelHandle buffer = nullptr;
        EXPECT_EQ(s.creator->createBuffer(&buffer, kVexelKindBlock, kBlock, alignment), 0);
        void* memory = nullptr;
        EXPECT_EQ(s.buffer->getAddress(buffer, kVexelAccessWrite, &memory), 0);
        return std::make_pair(buffer, memory);
    };
    auto [first, memory] = create(4096);
    std::memset(memory, 0x11, kBlock);
    // This release has to come before the next create: while the first buffer is held, its memory
    // cannot be handed out again.
    s.buffer->release(first);
    auto [again, reused] = create(4096);
    EXPECT_EQ(reused, memory);
    s.buffer->release(again);

    // A budget of 0 also shrinks the pool's limit, so the 24 blocks of 1 MiB held together below
    // go past it.
    host.SetCacheBudget(0);
    std::vector<std::pair<VexelHandle, void*>> held;
    // Even indexes ask for 4096 and odd ones for 65536; the modulo check below relies on the same
    // rule.
    for (int i = 0; i < 24; ++i) held.push_back(create(i % 2 ? 65536 : 4096));
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(held[i].second, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(held[i].second) % (i % 2 ? 65536 : 4096), 0u);
        // All blocks are filled before any is read back. Checking each one right after its own
        // fill would miss a later block writing over it. Indexes 0 to 23 fit in a byte, so every
        // block has a different fill.
        std::memset(held[i].second, int(i), kBlock);
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto* bytes = static_cast<const uint8_t*>(held[i].second);
        EXPECT_EQ(bytes[0], uint8_t(i));
        EXPECT_EQ(bytes[kBlock - 1], uint8_t(i)) << "buffers overlap";
        s.buffer->release(held[i].first);
    }
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Buffers, BuffersMayOutliveTheirHost) {
    host_test::Suites outerSuites = s;
    VexelHandle buffer = nullptr;
    int32_t innerLiveAtEnd = -1;
    {
        // The second host lives only in this scope, while the fixture's host stays alive around
        // it.
        host_app::Host inner;
        buffer = host_test::MakeBlock(outerSuites, 64, 0x33);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(outerSuites.cache->add(2, buffer, 0), 0);
        // The count is taken while the inner host exists and checked after it is gone. It is
        // expected to be 1 although the buffer was made through suites acquired from the outer
        // host, so suites are not tied to the host they came from.
        innerLiveAtEnd = inner.LiveBuffers();
    }
    EXPECT_EQ(innerLiveAtEnd, 1);
    // The inner host's cache let go of its reference; ours still reads.
    EXPECT_EQ(host_test::FirstByte(s, buffer), 0x33);
    // This drops the last reference, after the host that counted the buffer has been destroyed,
    // and must still succeed.
    EXPECT_EQ(s.buffer->release(buffer), 0);
    EXPECT_EQ(host.LiveBuffers(), 0);
}

}  // namespace
