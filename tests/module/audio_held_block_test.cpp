// The block a stream keeps between requests: the bytes from any position in
// it to its end, another block's view in its place once a position lies
// outside it, and never the bytes of a reader that has gone, not even when
// another reader stands at its address.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio/held_block.h"
#include "eventually.h"
#include "io_fixture.h"

namespace io_test {
namespace {

using wave_module::HeldBlock;

struct Suites {
    const CreatorSuite* creator = nullptr;
    const BufferSuite* buffers = nullptr;
    const SizeSuite* sizes = nullptr;
    const CacheSuite* cache = nullptr;
};

// The host's suites, acquired as the open selector acquires them.
Suites SuitesOf(host_app::Host& host) {
    const BasicSuite* basic = host.Parms()->services->utilities->getBasicSuite();
    Suites s;
    const auto acquire = [&](const char* name, int32_t version, auto*& suite) {
        const void* found = nullptr;
        if (basic->acquireSuite(name, version, &found) >= 0) {
            suite = static_cast<std::remove_reference_t<decltype(suite)>>(found);
        }
    };
    acquire(kCreatorSuiteName, kCreatorSuiteVersion, s.creator);
    acquire(kBufferSuiteName, kBufferSuiteVersion, s.buffers);
    acquire(kSizeSuiteName, kSizeSuiteVersion, s.sizes);
    acquire(kCacheSuiteName, kCacheSuiteVersion, s.cache);
    return s;
}

// Two files of the same size whose bytes differ everywhere: the second's
// byte at offset o is the first's at o + kShift.
constexpr int64_t kFileSize = 2 * kMiB + 100;
constexpr int64_t kShift = 7;

class HeldBlockTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        first = dir.File("first.bin");
        second = dir.File("second.bin");
        WritePatternFile(first, kFileSize);
        const std::vector<uint8_t> shifted = Pattern(kShift, kFileSize, kFileSize + kShift);
        std::ofstream(second, std::ios::binary)
            .write(reinterpret_cast<const char*>(shifted.data()), std::streamsize(shifted.size()));
    }

    void OpenIn(std::optional<AsyncFileReader>& reader, const std::string& path, uint32_t fileId) {
        const Suites s = SuitesOf(host);
        ASSERT_NE(s.cache, nullptr);
        reader.emplace();
        reader->Init(Plinth::UTF16String(host_app::ToUtf16(path).c_str()), fileId, s.cache, s.creator,
                     s.buffers, s.sizes, wave_module::kReaderBlockSize);
        ASSERT_TRUE(reader->Open(GENERIC_READ, FILE_SHARE_READ).ok());
    }

    // Whether, once the read-aheads of the blocks that follow have ended,
    // just so many buffers survive the cache letting go of every block
    // nobody holds.
    bool BuffersHeldAre(int32_t count) {
        return wave_test::Eventually([&] {
            host.EvictAll();
            return host.LiveBuffers() == count;
        });
    }

    std::string first, second;
};

TEST_F(HeldBlockTest, APositionInsideTheHeldBlockIsServedFromItAndAnyOtherFromItsOwnBlock) {
    std::optional<AsyncFileReader> reader;
    OpenIn(reader, first, 1);
    struct Case {
        const char* what;
        int64_t position;
        int64_t count;  // the bytes to the end of the block or of the file
    };
    const Case kCases[] = {
        {"inside the first block", 5000, kMiB - 5000},
        {"further on in the block held", 5001, kMiB - 5001},
        {"before where the hold began", 4000, kMiB - 4000},
        {"the block's last byte", kMiB - 1, 1},
        {"the next block's first byte", kMiB, kMiB},
        {"the file's last byte", kFileSize - 1, 1},
        {"back in the first block", 0, kMiB},
    };
    HeldBlock held;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const uint8_t* bytes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(held.View(*reader, c.position, &bytes, &count), resOk);
        ASSERT_EQ(count, c.count);
        const std::vector<uint8_t> want = Pattern(c.position, count, kFileSize);
        EXPECT_EQ(std::memcmp(bytes, want.data(), count), 0);
        EXPECT_TRUE(BuffersHeldAre(1)) << "one block held, the one before it let go";
    }

    // The file holds nothing there: nothing is held after it.
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(held.View(*reader, kFileSize, &bytes, &count), resIoFailed);
    EXPECT_FALSE(held.Holds());
    EXPECT_TRUE(BuffersHeldAre(0));
}

TEST_F(HeldBlockTest, AReaderThatTakesTheAddressOfAClosedOneIsServedItsOwnBytes) {
    std::optional<AsyncFileReader> reader;
    OpenIn(reader, first, 1);
    HeldBlock held;
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(held.View(*reader, 1000, &bytes, &count), resOk);
    EXPECT_EQ(bytes[0], PatternByte(1000));

    const AsyncFileReader* address = &*reader;
    reader.reset();
    OpenIn(reader, second, 2);
    ASSERT_EQ(&*reader, address);
    ASSERT_EQ(held.View(*reader, 1000, &bytes, &count), resOk);
    const std::vector<uint8_t> want = Pattern(1000 + kShift, count, kFileSize + kShift);
    EXPECT_EQ(std::memcmp(bytes, want.data(), count), 0) << "the second file's bytes";
    EXPECT_TRUE(BuffersHeldAre(1)) << "the first file's block was let go";

    held.Release();
    EXPECT_FALSE(held.Holds());
    reader.reset();
    EXPECT_TRUE(BuffersHeldAre(0));
}

}  // namespace
}  // namespace io_test
