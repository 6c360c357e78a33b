// The selectors the entry answers itself and the range check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module_file.h"
#include "wave_import/wave_import.h"

namespace abi_test {
namespace {

using namespace wave_import;

// GoogleTest builds a new fixture for each test, so each one loads the module itself. A failed
// load is fatal in SetUp, and the test body is then skipped.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(module.Load(), ""); }
    ModuleFile module;
};

// Bytes handed in as parameters of a selector that must not touch them.
struct Guard {
    // A write shows up only if it changes a byte, so one that stores 0xA5 again would go
    // unnoticed.
    std::array<uint8_t, 64> bytes;
    Guard() { bytes.fill(0xA5); }
    bool Untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xA5; });
    }
};

TEST_F(EntryTest, StartupSetsBothFlagWordsWhateverTheyHeld) {
    // Covers clear, set and odd earlier values, so a handler that merely toggles or combines the
    // flags would fail.
    for (int32_t before : {0, 1, -1, 2, 0x7FFFFFFF}) {
        SCOPED_TRACE(before);
        StartupRecord record;
        // Fills the whole record before the flags are set, so that the 68 host bytes have a known
        // pattern to compare afterwards.
        std::memset(&record, 0x5A, sizeof record);
        record.flagA = before;
        record.flagB = before;
        EXPECT_EQ(module.Call(selInit, nullptr, &record), resStartupDone);
        EXPECT_EQ(record.flagA, kStartupFlagSet);
        EXPECT_EQ(record.flagB, kStartupFlagSet);
        EXPECT_TRUE(
            std::all_of(record.hostOwned, record.hostOwned + 68, [](uint8_t b) { return b == 0x5A; }));
    }
}

// No startup call comes first, and the second shutdown must answer just like the first.
TEST_F(EntryTest, ShutdownIsAcknowledgedEachTime) {
    EXPECT_EQ(module.Call(selShutdown), resAcknowledged);
    EXPECT_EQ(module.Call(selShutdown), resAcknowledged);
}

TEST_F(EntryTest, FixedAnswersTouchNothing) {
    struct Case {
        uint32_t selector;
        int32_t result;
    };
    for (const Case& c : {Case{selAcknowledge, resAcknowledged}, Case{selDecline, resDeclined}}) {
        SCOPED_TRACE(c.selector);
        // Made anew for each selector, so a write by one case cannot fail the next.
        Guard hostParms, param1, param2;
        EXPECT_EQ(module.Call(c.selector, &hostParms, &param1, &param2), c.result);
        EXPECT_TRUE(hostParms.Untouched() && param1.Untouched() && param2.Untouched());
    }
}

TEST_F(EntryTest, EverySelectorWithoutAHandlerIsUnsupported) {
    // The selectors the host interface assigns.
    const std::vector<uint32_t> assigned = {0,  1,  8,  9,  12, 14, 23, 24, 25, 28,
                                            29, 30, 36, 37, 39, 43, 44, 52, 53};
    // 54 is the first value past the highest assigned selector, 53. The last two are negative when
    // read as signed, so a range check on a signed value would let them through.
    std::vector<uint32_t> unsupported = {54, 55, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // Adds the gaps between assigned selectors, starting with 2 to 7: 35 of the 54 values, which
    // makes 41 with the six above.
    for (uint32_t s = 0; s < 54; ++s) {
        if (std::find(assigned.begin(), assigned.end(), s) == assigned.end()) unsupported.push_back(s);
    }
    for (uint32_t selector : unsupported) {
        SCOPED_TRACE(selector);
        Guard hostParms, param1, param2;
        EXPECT_EQ(module.Call(selector, &hostParms, &param1, &param2), resUnsupportedSelector);
        EXPECT_TRUE(hostParms.Untouched() && param1.Untouched() && param2.Untouched());
    }
}

}  // namespace
}  // namespace abi_test
