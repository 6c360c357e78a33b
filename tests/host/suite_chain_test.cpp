// The chain from hostParms to the four suites, and which host they act on.
#include <cstring>
#include <string>

#include "host_suites.h"

namespace {

using namespace wave_import;
using host_test::AcquireSuites;
using host_test::BasicSuiteOf;

// Follows the chain by byte offsets alone, as a module built from nothing
// but the offsets would.
const BasicSuite* BasicSuiteByOffsets(void* hostParms) {
    // Copies the pointer out instead of dereferencing a cast, because an offset such as 28 is no
    // multiple of 8 and the pointer there may be unaligned.
    auto pointerAt = [](const void* record, std::size_t offset) {
        void* value = nullptr;
        std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
        return value;
    };
    // Every step reads a pointer stored in the record the step before it found: services at 8,
    // utilities at 16 within services, and the getter at 28 within utilities.
    void* services = pointerAt(hostParms, 8);
    void* utilities = pointerAt(services, 16);
    void* getter = pointerAt(utilities, 28);
    using Getter = const BasicSuite*(XIMPORT_CDECL*)();
    return reinterpret_cast<Getter>(getter)();
}

TEST(SuiteChain, GivesEachOfTheFourSuitesByNameAndVersion) {
    host_app::Host host;
    const BasicSuite* basic = BasicSuiteByOffsets(host.Parms());
    ASSERT_NE(basic, nullptr);
    struct Case {
        const char* name;
        int32_t version;
    };
    const Case cases[] = {{"Marlow Vexel Creator 2 Suite", 3},
                          {"Marlow Vexel Suite", 1},
                          {"Marlow Vexel 2 Suite", 3},
                          {"Marlow Vexel Cache Suite", 5}};
    const void* seen[4] = {};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        const void* suite = nullptr;
        // A status of zero or more means success here; refusals are negative.
        EXPECT_GE(basic->acquireSuite(cases[i].name, cases[i].version, &suite), 0);
        ASSERT_NE(suite, nullptr);
        seen[i] = suite;
        // Compares the new table with those of the earlier names, so two names that led to one
        // table would show up.
        for (int j = 0; j < i; ++j) EXPECT_NE(seen[j], suite) << "two names gave one table";
    }
    const host_test::Suites s = AcquireSuites(host);
    EXPECT_NE(s.creator->createBuffer, nullptr);
    EXPECT_NE(s.buffer->release, nullptr);
    EXPECT_NE(s.buffer->getAddress, nullptr);
    EXPECT_NE(s.size->getSize, nullptr);
    EXPECT_NE(s.cache->add, nullptr);
    EXPECT_NE(s.cache->find, nullptr);
}

TEST(SuiteChain, RefusesUnknownNamesAndVersionsAndClearsTheCell) {
    host_app::Host host;
    const BasicSuite* basic = BasicSuiteOf(host);
    ASSERT_NE(basic, nullptr);
    struct Case {
        const char* name;
        int32_t version;
    };
    const Case cases[] = {
        {"Marlow Vexel Creator 2 Suite", 2},  // an older version
        {"Marlow Vexel Creator 2 Suite", 4},  // a newer one
        {"Marlow Vexel Suite", 3},            // another suite's version
        {"Marlow Vexel 2 Suite", 1},
        {"Marlow Vexel Cache Suite", -5},
        {"marlow vexel suite", 1},  // names are exact
        {"Marlow Vexel Suite ", 1},
        {"Marlow Vexel", 1},
        {"", 1},
        {nullptr, 1},
    };
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, and the last case has a null name.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " v" + std::to_string(c.version));
        int sentinel = 0;
        // The cell starts out non-null, so finding null afterwards proves that the refused call
        // cleared it.
        const void* suite = &sentinel;
        EXPECT_LT(basic->acquireSuite(c.name, c.version, &suite), 0);
        EXPECT_EQ(suite, nullptr);
    }
    // Right name and version but no cell to write to: this too must come back as a refusal and not
    // crash.
    EXPECT_LT(basic->acquireSuite(kBufferSuiteName, kBufferSuiteVersion, nullptr), 0);
}

TEST(SuiteChain, SuitesActOnTheMostRecentHostStillAlive) {
    host_app::Host outer;
    // The tables are fetched from outer, yet the calls made through them below act on whichever
    // host is current.
    const host_test::Suites s = AcquireSuites(outer);
    ASSERT_NE(s.creator, nullptr);
    VexelHandle a = nullptr;
    VexelHandle b = nullptr;
    {
        host_app::Host inner;
        ASSERT_EQ(s.creator->createBuffer(&a, kVexelKindBlock, 64, 16), 0);
        ASSERT_EQ(s.cache->add(7, a, 0), 0);
        // One buffer is counted although the caller and the cache both hold it, so the count is of
        // buffers and not of references.
        EXPECT_EQ(inner.LiveBuffers(), 1);
        EXPECT_EQ(inner.Stats().adds, 1u);
        EXPECT_EQ(outer.LiveBuffers(), 0);
        EXPECT_EQ(outer.Stats().adds, 0u);
    }
    // The inner host is gone: its cache let go of a, and outer is current again.
    ASSERT_EQ(s.creator->createBuffer(&b, kVexelKindBlock, 64, 16), 0);
    EXPECT_EQ(outer.LiveBuffers(), 1);
    VexelHandle found = nullptr;
    // Key 7 was added to the inner host's cache; outer has a cache of its own and must not know
    // it.
    EXPECT_LT(s.cache->find(7, 0, &found), 0);
    EXPECT_EQ(found, nullptr);
    // The caller's own hold on a outlasts the inner host, so it is released here. The count of 1
    // above covered b alone.
    s.buffer->release(a);
    s.buffer->release(b);
    EXPECT_EQ(outer.LiveBuffers(), 0);
}

TEST(SuiteChain, WithoutAHostThereIsNoBasicSuiteAndNoBuffer) {
    using Getter = const BasicSuite*(XIMPORT_CDECL*)();
    Getter getBasicSuite = nullptr;
    host_test::Suites s;
    {
        host_app::Host host;
        // The getter and the suite tables are kept past the host's lifetime on purpose, to call
        // them when no host is left.
        getBasicSuite = host.Parms()->services->utilities->getBasicSuite;
        s = AcquireSuites(host);
        ASSERT_NE(s.creator, nullptr);
    }
    EXPECT_EQ(getBasicSuite(), nullptr);
    int sentinel = 0;
    // A non-null start value shows that the failing call resets the handle instead of leaving it
    // as it was.
    VexelHandle buffer = reinterpret_cast<VexelHandle>(&sentinel);
    EXPECT_EQ(s.creator->createBuffer(&buffer, kVexelKindBlock, 64, 16), host_app::kSuiteNoHost);
    EXPECT_EQ(buffer, nullptr);
    VexelHandle found = reinterpret_cast<VexelHandle>(&sentinel);
    EXPECT_EQ(s.cache->find(1, 0, &found), host_app::kSuiteNoHost);
    EXPECT_EQ(found, nullptr);
}

TEST(ResultMessages, EverySuiteStatusAndResultCodeHasItsOwnMessage) {
    const int32_t statuses[] = {host_app::kSuiteBadArgument,  host_app::kSuiteBadAlignment,
                                host_app::kSuiteOutOfMemory,  host_app::kSuiteNotFound,
                                host_app::kSuiteUnknownSuite, host_app::kSuiteNoHost,
                                host_app::kSuiteReadOnly};
    for (int32_t status : statuses) {
        SCOPED_TRACE(status);
        // Null has to be ruled out first, since EXPECT_STRNE takes a null pointer to differ from
        // any text and would pass.
        ASSERT_NE(host_app::SuiteStatusMessage(status), nullptr);
        for (int32_t other : statuses) {
            if (other == status) continue;
            EXPECT_STRNE(host_app::SuiteStatusMessage(status), host_app::SuiteStatusMessage(other));
        }
    }
    // Suite statuses and module results are looked up through one function, which must give the
    // suite's own text for a suite status.
    EXPECT_EQ(host_app::ResultMessage(host_app::kSuiteReadOnly),
              host_app::SuiteStatusMessage(host_app::kSuiteReadOnly));
    EXPECT_EQ(host_app::ResultMessage(resChunkMissing), FindResult(resChunkMissing)->message);
    // Neither -999 nor 2 has an entry of its own, so both give the fallback text.
    EXPECT_EQ(host_app::ResultMessage(-999), "unknown result");
    EXPECT_EQ(host_app::ResultMessage(2), "unknown result");
}

}  // namespace
