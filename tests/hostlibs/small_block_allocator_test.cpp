// The small-block allocator: blocks of every size are usable and disjoint,
// freed blocks come back, many threads share it, and it says so when memory
// runs out.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "plinth/small_block_allocator.h"
#include "plinth/utf16_string.h"

namespace {

using Plinth::utility::SmallBlockAllocator;

struct Block {
    uint8_t* bytes;
    std::size_t size;
    uint8_t fill;
};

void Fill(const Block& b) { std::memset(b.bytes, b.fill, b.size); }

bool Intact(const Block& b) {
    for (std::size_t i = 0; i < b.size; ++i) {
        if (b.bytes[i] != b.fill) return false;
    }
    return true;
}

// Every size on both sides of each class edge and of the largest class:
// each block holds its full size without touching any other.
TEST(SmallBlockAllocator, BlocksOfEverySizeAreDisjointAndAligned) {
    std::vector<Block> blocks;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size = 0; size <= 300; ++size) {
            auto* p = static_cast<uint8_t*>(SmallBlockAllocator::Allocate(size));
            ASSERT_NE(p, nullptr) << size;
            if (size <= 256) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
            }
            blocks.push_back({p, size, uint8_t(blocks.size() * 37 + 1)});
            Fill(blocks.back());
        }
    }
    for (const Block& b : blocks) EXPECT_TRUE(Intact(b)) << "block of " << b.size << " bytes overwritten";
    for (const Block& b : blocks) SmallBlockAllocator::Dispose(b.bytes, b.size);
}

// A freed block is handed out again for any size of its class, before the
// allocator carves anything new.
TEST(SmallBlockAllocator, FreedBlocksAreReusedWithinTheirClass) {
    struct Case {
        std::size_t freed, asked;
        bool sameBlock;
    };
    const Case cases[] = {
        {24, 24, true},   {17, 24, true},  {24, 17, true}, {8, 1, true},
        {256, 249, true}, {24, 25, false}, {8, 9, false},  {248, 256, false},
    };
    for (const Case& c : cases) {
        void* first = SmallBlockAllocator::Allocate(c.freed);
        ASSERT_NE(first, nullptr);
        SmallBlockAllocator::Dispose(first, c.freed);
        void* second = SmallBlockAllocator::Allocate(c.asked);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second == first, c.sameBlock) << c.freed << " then " << c.asked;
        SmallBlockAllocator::Dispose(second, c.asked);
    }
}

TEST(SmallBlockAllocator, NullAndImpossibleRequests) {
    SmallBlockAllocator::Dispose(nullptr, 16);
    SmallBlockAllocator::Dispose(nullptr, 4096);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer stops the process on such a request
    EXPECT_EQ(SmallBlockAllocator::Allocate(SIZE_MAX), nullptr);
#endif
    // A large block is real memory of its full size.
    auto* big = static_cast<uint8_t*>(SmallBlockAllocator::Allocate(1 << 20));
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5A, 1 << 20);
    SmallBlockAllocator::Dispose(big, 1 << 20);
}

// Threads allocate, fill, check and free blocks at once, in bursts larger
// than a thread keeps for itself, so blocks keep moving between the threads
// and the shared classes. A block handed to two threads, or a free list torn
// by a race, shows as a pattern overwritten by another thread.
TEST(SmallBlockAllocator, ManyThreadsShareIt) {
    constexpr int kThreads = 8;
    constexpr int kBursts = 400;
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &faults] {
            std::mt19937 random(1234 + t);
            // Few sizes, so that threads meet on the same classes.
            constexpr std::size_t kSizes[] = {12, 16, 24, 100, 300};
            std::vector<Block> live;
            for (int burst = 0; burst < kBursts; ++burst) {
                const std::size_t count = 1 + random() % 400;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t size = kSizes[random() % std::size(kSizes)];
                    auto* p = static_cast<uint8_t*>(SmallBlockAllocator::Allocate(size));
                    if (p == nullptr) {
                        ++faults[t];
                        continue;
                    }
                    live.push_back({p, size, uint8_t(t * 31 + burst + i)});
                    Fill(live.back());
                }
                // Free most of them, in no particular order.
                const std::size_t keep = random() % 8;
                while (live.size() > keep) {
                    const std::size_t victim = random() % live.size();
                    if (!Intact(live[victim])) ++faults[t];
                    SmallBlockAllocator::Dispose(live[victim].bytes, live[victim].size);
                    live[victim] = live.back();
                    live.pop_back();
                }
            }
            for (const Block& b : live) {
                if (!Intact(b)) ++faults[t];
                SmallBlockAllocator::Dispose(b.bytes, b.size);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

// The host's strings grow through every class and onto the heap.
TEST(SmallBlockAllocator, CarriesTheHostsStrings) {
    Plinth::UTF16String text;
    std::u16string reference;
    for (int i = 0; i < 2000; ++i) {
        const char16_t c = char16_t(u'a' + i % 26);
        text.push_back(c);
        reference.push_back(c);
    }
    Plinth::UTF16String copy = text;
    text.erase(10, 1500);
    reference.erase(10, 1500);
    EXPECT_EQ(std::u16string(text.begin(), text.end()), reference);
    EXPECT_EQ(copy.size(), 2000u);
}

#if !defined(__SANITIZE_ADDRESS__)
// Caps the address space just above what the process uses, then allocates
// until the allocator gives null; exits 0 when it did and a freed block can
// still be handed out after it.
[[noreturn]] void AllocateUntilExhausted() {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(2);
    std::fclose(statm);
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(8) << 20);
    rlimit limit{};
    limit.rlim_cur = cap;
    limit.rlim_max = cap;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    void* last = nullptr;
    for (long i = 0; i < (long(1) << 24); ++i) {
        void* p = SmallBlockAllocator::Allocate(40);
        if (p == nullptr) {
            if (last == nullptr) std::_Exit(4);
            SmallBlockAllocator::Dispose(last, 40);
            std::_Exit(SmallBlockAllocator::Allocate(40) == last ? 0 : 5);
        }
        last = p;
    }
    std::_Exit(6);  // never ran out
}

// Exhaustion ends in null, never in a crash.
TEST(SmallBlockAllocatorDeathTest, GivesNullWhenMemoryRunsOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AllocateUntilExhausted(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
