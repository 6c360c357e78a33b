// The image library's copy and the feature switch.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "gildry/copy_memory.h"
#include "ketch/feature.h"

namespace {

// Overlap in either direction copies as if through a temporary.
TEST(CopyMemory, CopiesOverlappingRangesWhole) {
    struct Case {
        std::size_t from, to, count;
    };
    // With {0, 1, 200} a plain forward copy would overwrite bytes before reading them; {1, 0, 200}
    // does the same to a backward copy. The pairs at 10 and 13 only touch.
    const Case cases[] = {{0, 0, 64},  {0, 100, 64}, {100, 0, 64}, {0, 1, 200},  {1, 0, 200},
                          {10, 13, 3}, {13, 10, 3},  {5, 5, 0},    {0, 256, 256}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(600);
        std::iota(bytes.begin(), bytes.end(), uint8_t(0));
        std::vector<uint8_t> expected = bytes;
        // Taking the source out first makes the expected result independent of overlap.
        std::vector<uint8_t> source(bytes.begin() + c.from, bytes.begin() + c.from + c.count);
        std::copy(source.begin(), source.end(), expected.begin() + c.to);
        void* result = GD_CopyMemory(bytes.data() + c.to, bytes.data() + c.from, uint32_t(c.count));
        EXPECT_EQ(result, bytes.data() + c.to);
        EXPECT_TRUE(bytes == expected) << c.from << " -> " << c.to << " x " << c.count;
    }
    EXPECT_EQ(GD_CopyMemory(nullptr, nullptr, 0), nullptr);
}

// The switch is shared static state, so the first check needs it untouched by earlier code in the
// process, and the test ends by turning it off again.
TEST(Feature, MultipleSequencesIsOffUntilTheHostSetsIt) {
    EXPECT_FALSE(Ketch::Feature::MultipleSequences());
    Ketch::Feature::SetMultipleSequences(true);
    EXPECT_TRUE(Ketch::Feature::MultipleSequences());
    Ketch::Feature::SetMultipleSequences(false);
    EXPECT_FALSE(Ketch::Feature::MultipleSequences());
}

}  // namespace
