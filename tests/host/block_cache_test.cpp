// The block cache: keys, hits, replacement, the budget and eviction.
#include <vector>

#include "host_suites.h"

namespace {

using namespace wave_import;
using host_test::AcquireSuites;
using host_test::FirstByte;
using host_test::MakeBlock;

constexpr uint32_t kBlock = 1024;

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        s = AcquireSuites(host);
        ASSERT_NE(s.cache, nullptr);
    }
    // Adds a block of kBlock bytes filled with fill and drops the creator's
    // reference, as a module's reader does.
    void AddUnheld(uint32_t fileId, int32_t key, uint8_t fill) {
        VexelHandle buffer = MakeBlock(s, kBlock, fill);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(s.cache->add(fileId, buffer, key), 0);
        s.buffer->release(buffer);
    }
    // The fill of the block under the key, or -1 when it is not cached.
    int Cached(uint32_t fileId, int32_t key) {
        VexelHandle found = nullptr;
        if (s.cache->find(fileId, key, &found) < 0) {
            EXPECT_EQ(found, nullptr);
            return -1;
        }
        const int fill = FirstByte(s, found);
        s.buffer->release(found);
        return fill;
    }
    host_app::Host host{4 * kBlock};
    host_test::Suites s;
};

TEST_F(Cache, FindsABlockOnlyUnderItsOwnFileAndKey) {
    struct Key {
        uint32_t fileId;
        int32_t block;
    };
    // Keys that differ in one half only, and the extremes of both halves.
    const Key keys[] = {{1, 0}, {2, 0}, {1, 1}, {1, -1}, {0xFFFFFFFFu, 0x7FFFFFFF}};
    host.SetCacheBudget(64 * kBlock);
    for (std::size_t i = 0; i < std::size(keys); ++i)
        AddUnheld(keys[i].fileId, keys[i].block, uint8_t(0x40 + i));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Cached(keys[i].fileId, keys[i].block), 0x40 + int(i));
    }
    EXPECT_EQ(Cached(2, 1), -1);
    EXPECT_EQ(Cached(0xFFFFFFFFu, -1), -1);
    const host_app::CacheStats stats = host.Stats();
    EXPECT_EQ(stats.adds, std::size(keys));
    EXPECT_EQ(stats.finds, std::size(keys) + 2);
    EXPECT_EQ(stats.hits, std::size(keys));
    EXPECT_EQ(stats.blocks, std::size(keys));
    EXPECT_EQ(stats.bytesHeld, std::size(keys) * kBlock);
    EXPECT_EQ(stats.evictions, 0u);
}

TEST_F(Cache, AnAddUnderTheSameKeyReplacesTheBlock) {
    AddUnheld(5, 3, 0x01);
    AddUnheld(5, 3, 0x02);
    EXPECT_EQ(Cached(5, 3), 0x02);
    EXPECT_EQ(host.Stats().blocks, 1u);
    EXPECT_EQ(host.Stats().bytesHeld, kBlock);
    EXPECT_EQ(host.LiveBuffers(), 1) << "the replaced block nobody held is freed";

    // A replaced block that someone holds stays theirs.
    VexelHandle held = nullptr;
    ASSERT_EQ(s.cache->find(5, 3, &held), 0);
    AddUnheld(5, 3, 0x03);
    EXPECT_EQ(FirstByte(s, held), 0x02);
    EXPECT_EQ(Cached(5, 3), 0x03);
    s.buffer->release(held);
    EXPECT_EQ(host.LiveBuffers(), 1);

    // Adding the cached block again under its own key changes nothing.
    VexelHandle same = nullptr;
    ASSERT_EQ(s.cache->find(5, 3, &same), 0);
    ASSERT_EQ(s.cache->add(5, same, 3), 0);
    s.buffer->release(same);
    EXPECT_EQ(Cached(5, 3), 0x03);
    EXPECT_EQ(host.Stats().bytesHeld, kBlock);
    EXPECT_EQ(host.LiveBuffers(), 1);
}

TEST_F(Cache, PastTheBudgetTheLeastRecentlyUsedUnheldBlocksGo) {
    for (int32_t key = 0; key < 4; ++key) AddUnheld(1, key, uint8_t(key));
    EXPECT_EQ(host.Stats().evictions, 0u) << "exactly at the budget";
    EXPECT_EQ(Cached(1, 0), 0);  // block 0 becomes the most recently used
    AddUnheld(1, 4, 4);
    EXPECT_EQ(Cached(1, 1), -1) << "block 1 was the least recently used";
    for (int32_t key : {0, 2, 3, 4}) EXPECT_EQ(Cached(1, key), key);
    const host_app::CacheStats stats = host.Stats();
    EXPECT_EQ(stats.evictions, 1u);
    EXPECT_EQ(stats.blocks, 4u);
    EXPECT_EQ(stats.bytesHeld, 4 * kBlock);
    EXPECT_EQ(host.LiveBuffers(), 4);
}

TEST_F(Cache, HeldBlocksAreNeverEvicted) {
    std::vector<VexelHandle> held;
    for (int32_t key = 0; key < 4; ++key) {
        VexelHandle buffer = MakeBlock(s, kBlock, uint8_t(key));
        ASSERT_EQ(s.cache->add(1, buffer, key), 0);
        held.push_back(buffer);  // the creator keeps its reference
    }
    // Every block is held while this add runs, the new one by its creator:
    // the cache stays above its budget.
    AddUnheld(1, 4, 4);
    EXPECT_EQ(host.Stats().evictions, 0u);
    EXPECT_EQ(host.Stats().bytesHeld, 5 * kBlock);

    // At the next add, block 4 is the only one that nobody holds.
    VexelHandle extra = MakeBlock(s, kBlock, 5);
    ASSERT_EQ(s.cache->add(1, extra, 5), 0);
    EXPECT_EQ(host.Stats().evictions, 1u);
    EXPECT_EQ(Cached(1, 4), -1);
    EXPECT_EQ(host.Stats().bytesHeld, 5 * kBlock);

    // Released blocks go at the next add, the least recently used first, and
    // only as many as the budget needs.
    s.buffer->release(held[0]);
    s.buffer->release(held[1]);
    AddUnheld(1, 6, 6);
    EXPECT_EQ(Cached(1, 0), -1);
    EXPECT_EQ(Cached(1, 1), -1);
    for (int32_t key : {2, 3, 5, 6}) EXPECT_EQ(Cached(1, key), key);
    EXPECT_EQ(host.Stats().bytesHeld, 4 * kBlock);
    EXPECT_EQ(host.Stats().evictions, 3u);

    s.buffer->release(held[2]);
    s.buffer->release(held[3]);
    s.buffer->release(extra);
    host.EvictAll();
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Cache, EvictAllTakesEveryUnheldBlockAndNoOther) {
    AddUnheld(1, 0, 0);
    AddUnheld(2, 0, 1);
    VexelHandle held = MakeBlock(s, 0, 0);  // a zero-byte block counts as a block too
    ASSERT_EQ(s.cache->add(3, held, 0), 0);
    AddUnheld(4, 0, 0);
    VexelHandle empty = MakeBlock(s, 0, 0);
    ASSERT_EQ(s.cache->add(5, empty, 0), 0);
    s.buffer->release(empty);

    host.EvictAll();
    const host_app::CacheStats stats = host.Stats();
    EXPECT_EQ(stats.blocks, 1u);
    EXPECT_EQ(stats.evictions, 4u);
    EXPECT_EQ(stats.bytesHeld, 0u);
    EXPECT_EQ(host.LiveBuffers(), 1);
    VexelHandle found = nullptr;
    ASSERT_EQ(s.cache->find(3, 0, &found), 0);
    EXPECT_EQ(found, held);
    s.buffer->release(found);
    s.buffer->release(held);
    host.EvictAll();
    EXPECT_EQ(host.LiveBuffers(), 0);
}

TEST_F(Cache, ALowerBudgetEvictsAtOnce) {
    for (int32_t key = 0; key < 4; ++key) AddUnheld(1, key, uint8_t(key));
    host.SetCacheBudget(2 * kBlock);
    EXPECT_EQ(host.Stats().budget, 2 * kBlock);
    EXPECT_EQ(host.Stats().blocks, 2u);
    EXPECT_EQ(Cached(1, 0), -1);
    EXPECT_EQ(Cached(1, 1), -1);
    EXPECT_EQ(Cached(1, 2), 2);
    EXPECT_EQ(Cached(1, 3), 3);
}

TEST_F(Cache, DestroyingTheHostLeavesHeldBlocksToTheirHolders) {
    host_test::Suites suites = s;
    VexelHandle held = nullptr;
    {
        host_app::Host inner{kBlock};
        held = MakeBlock(suites, kBlock, 0x77);
        ASSERT_EQ(suites.cache->add(9, held, 0), 0);
        AddUnheld(9, 1, 0x78);
        EXPECT_EQ(inner.LiveBuffers(), 2);
    }
    EXPECT_EQ(FirstByte(s, held), 0x77);
    s.buffer->release(held);
    EXPECT_EQ(Cached(9, 0), -1);
}

}  // namespace
