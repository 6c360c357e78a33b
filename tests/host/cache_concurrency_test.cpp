// The cache under several threads that find, fill, add and release blocks
// of shared keys at once, as readers of several files do.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "host_suites.h"

namespace {

using namespace wave_import;

// The budget in the test comes to 64 / 4 * 256 = 4096 bytes, room for 16 of the 64 blocks. Eight
// threads of 4000 rounds make 32000 finds.
constexpr uint32_t kBlockBytes = 256;
constexpr int kThreads = 8;
constexpr int kRounds = 4000;
constexpr int kKeys = 64;

// The content follows from file, key and offset alone, so a reader can verify a block whichever
// thread filled it. The sum wraps to a byte: file 3, key 5, offset 0 gives 93 + 35 = 128.
uint8_t Pattern(uint32_t fileId, int32_t key, uint32_t i) { return uint8_t(fileId * 31 + key * 7 + i); }

// Each thread writes only its own element, so plain integers are enough; the main thread adds them
// up after the joins.
struct Counts {
    uint64_t finds = 0;
    uint64_t hits = 0;
    uint64_t adds = 0;
    uint64_t corrupt = 0;
};

TEST(CacheConcurrency, SharedKeysStayIntactAndEveryReferenceBalances) {
    // A budget of a quarter of the keys keeps eviction busy.
    host_app::Host host{kKeys / 4 * kBlockBytes};
    const host_test::Suites s = host_test::AcquireSuites(host);
    ASSERT_NE(s.cache, nullptr);

    // Sized before any thread starts, because the threads keep references to its elements and a
    // reallocation would leave them dangling.
    std::vector<Counts> counts(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            Counts& c = counts[t];
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const auto key = int32_t(random() % kKeys);
                // The file follows from the key, so there are 64 distinct pairs and not 192; key 5
                // belongs to file 3.
                const uint32_t fileId = 1 + uint32_t(key % 3);
                VexelHandle block = nullptr;
                ++c.finds;
                if (s.cache->find(fileId, key, &block) >= 0) {
                    ++c.hits;
                    void* memory = nullptr;
                    s.buffer->getAddress(block, kVexelAccessRead, &memory);
                    const auto* bytes = static_cast<const uint8_t*>(memory);
                    for (uint32_t i = 0; i < kBlockBytes; ++i) {
                        if (bytes[i] != Pattern(fileId, key, i)) {
                            ++c.corrupt;
                            break;
                        }
                    }
                    s.buffer->release(block);
                    continue;
                }
                // A failed create leaves nothing to release and is not counted as an add.
                if (s.creator->createBuffer(&block, kVexelKindBlock, kBlockBytes, 64) < 0) continue;
                void* memory = nullptr;
                s.buffer->getAddress(block, kVexelAccessWrite, &memory);
                auto* bytes = static_cast<uint8_t*>(memory);
                // Filling comes before the add, since other threads can find the block as soon as
                // it is cached. Two threads may miss the same key and both add it; the later add
                // replaces the earlier block.
                for (uint32_t i = 0; i < kBlockBytes; ++i) bytes[i] = Pattern(fileId, key, i);
                s.cache->add(fileId, block, key);
                ++c.adds;
                s.buffer->release(block);
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();

    Counts total;
    for (const Counts& c : counts) {
        total.finds += c.finds;
        total.hits += c.hits;
        total.adds += c.adds;
        total.corrupt += c.corrupt;
    }
    EXPECT_EQ(total.corrupt, 0u);
    const host_app::CacheStats stats = host.Stats();
    EXPECT_EQ(stats.finds, total.finds);
    EXPECT_EQ(stats.hits, total.hits);
    EXPECT_EQ(stats.adds, total.adds);
    EXPECT_GT(stats.evictions, 0u);
    EXPECT_GT(stats.hits, 0u);
    EXPECT_EQ(stats.bytesHeld, stats.blocks * kBlockBytes);
    // Nobody holds a block now: after the last add the budget held.
    EXPECT_LE(stats.bytesHeld, stats.budget + kThreads * kBlockBytes);
    // With all threads joined, only the cache still holds references, so a missed release would
    // leave more live buffers than cached blocks.
    EXPECT_EQ(host.LiveBuffers(), int32_t(stats.blocks));
    host.EvictAll();
    EXPECT_EQ(host.Stats().blocks, 0u);
    EXPECT_EQ(host.LiveBuffers(), 0);
}

}  // namespace
