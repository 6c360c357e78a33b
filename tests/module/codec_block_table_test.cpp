// Locating compressed blocks through the table of decoded block sizes.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "audio/codec_block_table.h"
#include "audio/codec_decoder.h"
#include "wave/format_description.h"

namespace wave_module {
namespace {

constexpr uint32_t kUnfilledReadBytes = 4096;  // sourceBlockBytes of the fixture
constexpr uint32_t kDecodeCapacity = 16384;

// A table of count entries that holds the given filled entries followed by
// zeros, for a format of the fixture's conversion block sizes.
struct TableFixture {
    explicit TableFixture(const std::vector<BlockTableEntry>& filled, int32_t count = kBlockTableGrowth) {
        format.sourceBlockBytes = kUnfilledReadBytes;
        format.decodedBlockBytes = kDecodeCapacity;
        EXPECT_TRUE(table.Allocate(count));
        for (size_t k = 0; k < filled.size(); ++k) table.Record(int32_t(k), filled[k]);
    }

    // A failed lookup reads as index -1.
    using Found = CodecStep;
    Found Lookup(uint64_t decodedOffset) {
        return LookupCodecBlock(table, format, decodedOffset).value_or(CodecStep{-1, 0, 0, 0, 0});
    }

    StoredFormat format;
    CodecBlockTable table;
};

struct LookupCase {
    uint64_t decodedOffset;
    int32_t index;
    uint64_t sourceOffset;
    uint32_t readBytes;
    uint64_t offsetInBlock;
};

TEST(CodecBlockTable, WalksTheFilledPrefix) {
    // Three decoded blocks of uneven sizes, as a codec that consumes whole
    // frames of varying length reports them.
    TableFixture t({{100, 400}, {90, 400}, {110, 380}});
    const LookupCase cases[] = {
        {0, 0, 0, 100, 0},
        {399, 0, 0, 100, 399},
        {400, 1, 100, 90, 0},
        {799, 1, 100, 90, 399},
        {800, 2, 190, 110, 0},
        {1179, 2, 190, 110, 379},
        // First unfilled entry: starts after every filled block, read size
        // is the file's block size.
        {1180, 3, 300, kUnfilledReadBytes, 0},
        {1500, 3, 300, kUnfilledReadBytes, 320},
    };
    // Forward, as decoding goes, and backward, as a restart goes: a lookup
    // may start where the one before it ended only when it lies after it.
    std::vector<LookupCase> order(std::begin(cases), std::end(cases));
    order.insert(order.end(), std::rbegin(cases), std::rend(cases));
    for (const LookupCase& c : order) {
        SCOPED_TRACE(c.decodedOffset);
        TableFixture::Found f = t.Lookup(c.decodedOffset);
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.sourceOffset, c.sourceOffset);
        EXPECT_EQ(f.readBytes, c.readBytes);
        EXPECT_EQ(f.decodeCapacity, kDecodeCapacity);
        EXPECT_EQ(f.offsetInBlock, c.offsetInBlock);
    }
    EXPECT_EQ(t.table.Capacity(), kBlockTableGrowth);
}

TEST(CodecBlockTable, EmptyTableStartsAtTheDataChunk) {
    TableFixture t({});
    TableFixture::Found f = t.Lookup(0);
    EXPECT_EQ(f.index, 0);
    EXPECT_EQ(f.sourceOffset, 0u);
    EXPECT_EQ(f.readBytes, kUnfilledReadBytes);
    EXPECT_EQ(f.offsetInBlock, 0u);
}

TEST(CodecBlockTable, OffsetsPastFourGigabytesAreExact) {
    // 2048 blocks of 2 MiB decoded each: 4 GiB, where 32-bit sums would wrap
    // to block 0.
    std::vector<BlockTableEntry> filled(2048, BlockTableEntry{1u << 20, 2u << 20});
    TableFixture t(filled, 2100);
    const uint64_t fourGiB = uint64_t{1} << 32;
    TableFixture::Found last = t.Lookup(fourGiB - 2);
    EXPECT_EQ(last.index, 2047);
    EXPECT_EQ(last.sourceOffset, uint64_t{2047} << 20);
    EXPECT_EQ(last.offsetInBlock, (2u << 20) - 2);
    TableFixture::Found next = t.Lookup(fourGiB + 6);
    EXPECT_EQ(next.index, 2048);
    EXPECT_EQ(next.sourceOffset, uint64_t{2048} << 20);
    EXPECT_EQ(next.offsetInBlock, 6u);
}

TEST(CodecBlockTable, MissingTableFails) {
    // As get-info leaves a table whose storage could not be had.
    CodecBlockTable table;
    StoredFormat format;
    format.sourceBlockBytes = kUnfilledReadBytes;
    format.decodedBlockBytes = kDecodeCapacity;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(LookupCodecBlock(table, format, 0).has_value());
        // A failed lookup grows no table of its own.
        EXPECT_EQ(table.Capacity(), 0);
    }
}

std::vector<BlockTableEntry> FullTable(int32_t count) {
    std::vector<BlockTableEntry> filled;
    for (int32_t k = 0; k < count; ++k) {
        filled.push_back({uint32_t(200 + k), uint32_t(800 + 2 * k)});
    }
    return filled;
}

TEST(CodecBlockTable, GrowsKeepingEntries) {
    struct Growth {
        int32_t count;
        int32_t grown;
    };
    // By 60 entries, and by half the table once that is more, so that the
    // copies of a long file's table stay linear in its blocks.
    const Growth growths[] = {{kBlockTableGrowth, 120}, {120, 180}, {180, 270}, {600, 900}};
    for (const auto& [count, grownCount] : growths) {
        SCOPED_TRACE(count);
        const std::vector<BlockTableEntry> filled = FullTable(count);
        TableFixture t(filled, count);
        uint64_t sourceSum = 0;
        uint64_t decodedSum = 0;
        for (const BlockTableEntry& e : filled) {
            sourceSum += e.sourceBytes;
            decodedSum += e.decodedBytes;
        }

        TableFixture::Found f = t.Lookup(decodedSum + 10);
        EXPECT_EQ(f.index, count);
        EXPECT_EQ(f.sourceOffset, sourceSum);
        EXPECT_EQ(f.readBytes, kUnfilledReadBytes);
        EXPECT_EQ(f.offsetInBlock, 10u);
        ASSERT_EQ(t.table.Capacity(), grownCount);
        for (int32_t k = 0; k < count; ++k) {
            EXPECT_EQ(t.table.Entry(k).sourceBytes, filled[k].sourceBytes) << k;
            EXPECT_EQ(t.table.Entry(k).decodedBytes, filled[k].decodedBytes) << k;
        }
        for (int32_t k = count; k < grownCount; ++k) {
            EXPECT_EQ(t.table.Entry(k).sourceBytes, 0u) << k;
            EXPECT_EQ(t.table.Entry(k).decodedBytes, 0u) << k;
        }
        // Offsets inside the old entries are still found after the growth.
        EXPECT_EQ(t.Lookup(decodedSum - 1).index, count - 1);
    }
}

TEST(CodecBlockTable, FailedGrowthLeavesTheTable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning null";
#endif
    // 32 MiB: above every mmap threshold the allocator adapts to, so the grown
    // copy needs a fresh mapping, which the address-space limit below
    // refuses. Run in a child so that the limit stays there.
    constexpr int32_t kCount = 1 << 22;
    EXPECT_EXIT(
        {
            const std::vector<BlockTableEntry> filled = FullTable(kCount);
            TableFixture t(filled, kCount);
            malloc_trim(0);
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            // Nothing above what is mapped now.
            FILE* statm = std::fopen("/proc/self/statm", "r");
            unsigned long pages = 0;
            if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(2);
            std::fclose(statm);
            limit.rlim_cur = pages * 4096ul;
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
            const bool found = LookupCodecBlock(t.table, t.format, ~uint64_t{0} >> 1).has_value();
            bool kept = !found && t.table.Capacity() == kCount;
            for (int32_t k = 0; kept && k < kCount; ++k) {
                kept = t.table.Entry(k).sourceBytes == filled[k].sourceBytes &&
                       t.table.Entry(k).decodedBytes == filled[k].decodedBytes;
            }
            // The kept table still locates its blocks.
            kept = kept && t.Lookup(0).index == 0 && t.Lookup(filled[0].decodedBytes).index == 1;
            std::_Exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wave_module
