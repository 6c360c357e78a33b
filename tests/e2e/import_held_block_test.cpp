// A stream keeps the cached block it last took frames from between
// requests: the host's cache cannot evict it meanwhile, the requests inside
// it search nothing and read nothing, and it goes when the stream moves to
// another block, rewinds or closes, so that the module never holds more
// than one block a stream. Checked on a file sox wrote, every float
// libsndfile's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_support.h"

namespace wave_test {
namespace {

using wave_import::resOk;

constexpr uint32_t kRequest = 4096;

class ImportHeldBlockTest : public ImportSession {};

TEST_F(ImportHeldBlockTest, TheBlockIsHeldUntilTheStreamMovesOnRewindsOrCloses) {
    ASSERT_TRUE(scratch_.ok());
    const std::string path = scratch_.File("s24-mono.wav");
    // 24-bit mono over three reader blocks (900000 frames of 3 bytes).
    ASSERT_TRUE(RunQuietly("sox -n -r 48000 -b 24 -e signed-integer -c 1 '" + path +
                           "' synth 900000s whitenoise vol 0.5"));
    const auto stored = ReadStoredFormat(path);
    ASSERT_TRUE(stored.has_value());
    const auto layout = ExpectedLayout(*stored);
    ASSERT_TRUE(layout.has_value());
    const auto ref = DecodeReference(path, stored->isFloat);
    ASSERT_TRUE(ref.has_value());
    ASSERT_EQ(ref->frames, 900000);

    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    std::vector<std::vector<float>> out;
    // Every block is read once, the read-aheads among them waited for.
    ASSERT_EQ(file->Import(0, uint32_t(ref->frames), out), resOk);
    ASSERT_TRUE(MatchesReference(out, 0, uint32_t(ref->frames), *ref, 0, *layout));

    // What stays when the cache lets go of every block that nobody holds.
    const auto heldAfterEviction = [&] {
        host().EvictAll();
        return std::pair{host().Stats().blocks, host().LiveBuffers()};
    };
    using Held = std::pair<std::size_t, int32_t>;
    EXPECT_EQ(heldAfterEviction(), (Held{1, 1})) << "the last block of the whole-file import";

    // Back to the first block, which is read again: the last block goes.
    ASSERT_EQ(file->Import(0, kRequest, out), resOk);
    ASSERT_TRUE(MatchesReference(out, 0, kRequest, *ref, 0, *layout));
    EXPECT_EQ(heldAfterEviction(), (Held{1, 1})) << "the first block alone";

    // Requests inside the held block neither search the cache nor read.
    const host_app::CacheStats before = host().Stats();
    for (int64_t at = kRequest; at < 4 * kRequest; at += kRequest) {
        ASSERT_EQ(file->Import(at, kRequest, out), resOk);
        ASSERT_TRUE(MatchesReference(out, 0, kRequest, *ref, at, *layout)) << "at " << at;
    }
    EXPECT_EQ(host().Stats().finds, before.finds);
    EXPECT_EQ(host().Stats().adds, before.adds);

    ASSERT_EQ(file->Rewind(), resOk);
    EXPECT_EQ(heldAfterEviction(), (Held{0, 0})) << "after the rewind";
    ASSERT_EQ(file->ImportNext(kRequest, out), resOk);
    ASSERT_TRUE(MatchesReference(out, 0, kRequest, *ref, 0, *layout));
    EXPECT_EQ(heldAfterEviction(), (Held{1, 1}));

    // The file's description stays after the close; its block does not.
    ASSERT_EQ(file->Close(), resOk);
    EXPECT_EQ(heldAfterEviction(), (Held{0, 0})) << "after the close";
}

}  // namespace
}  // namespace wave_test
