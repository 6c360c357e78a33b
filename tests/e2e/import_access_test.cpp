// How a host reaches the audio: mono streams of a split file, the six
// outputs of an eight-channel file, and reads through the host's block cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_support.h"
#include "ketch/feature.h"

namespace wave_test {
namespace {

using namespace wave_import;

// Writes WAVE files with sox and checks the floats the module delivers for them against
// libsndfile's decode, under two settings: the switch that splits a file into mono streams and the
// byte budget of the host's block cache. Sox() yields a path and its reference; a test then opens
// the file, describes it and only then imports, because the described stream is the one the import
// reads. A test that changes a setting does so before opening its file, and TearDown puts both
// settings back for the next test.
class ImportAccessTest : public ImportSession {
protected:
    void TearDown() override {
        Ketch::Feature::SetMultipleSequences(false);
        host().SetCacheBudget(std::size_t(256) << 20);
    }

    // A file written by sox; returns its path, and its reference decode.
    std::string Sox(const std::string& name, const std::string& args, double seconds, Reference* ref) {
        const std::string path = scratch_.File(name + ".wav");
        // The eight generators give neighbouring channels different signals, so a swapped or
        // repeated channel cannot match the reference by chance.
        const std::string command =
            "sox -q -n -r 44100 " + args + " '" + path + "' synth " + std::to_string(seconds) +
            " sine 220 sawtooth 330 whitenoise square 550 triangle 660 pinknoise sine 880 "
            "brownnoise gain 2";
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. If
        // the decode fails, ref keeps its zero channels and frames.
        EXPECT_TRUE(RunQuietly(command)) << command;
        const auto stored = ReadStoredFormat(path);
        EXPECT_TRUE(stored.has_value());
        const auto decoded = DecodeReference(path, stored && stored->isFloat);
        EXPECT_TRUE(decoded.has_value());
        if (decoded) *ref = *decoded;
        return path;
    }
};

TEST_F(ImportAccessTest, SplitFilesPresentOneSourceChannelPerStream) {
    struct Case {
        const char* name;
        const char* args;
    } cases[] = {
        {"plain_six", "-c 6 -b 16 -t wavpcm"},
        {"extensible_three_without_mask", "-c 3 -b 24"},
    };
    Ketch::Feature::SetMultipleSequences(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reference ref;
        const std::string path = Sox(c.name, c.args, 0.5, &ref);
        auto file = OpenFile(path);
        for (int stream = 0; stream < ref.channels; ++stream) {
            SCOPED_TRACE(stream);
            const bool last = stream == ref.channels - 1;
            // With six channels, streams 0 to 4 answer resMoreChannels and stream 5 answers
            // resLastChannel, which is how a host learns when to stop asking.
            ASSERT_EQ(file->Describe(stream), last ? resLastChannel : resMoreChannels);
            ASSERT_EQ(uint32_t{file->Info().channelCount}, 1u);
            ASSERT_EQ(int64_t{file->Info().frameCount}, ref.frames);
            std::vector<std::vector<float>> out;
            ASSERT_EQ(file->Import(0, uint32_t(ref.frames), out), resOk);
            EXPECT_TRUE(MatchesReference(out, 0, uint32_t(ref.frames), ref, 0, {stream}));
        }
    }
}

TEST_F(ImportAccessTest, AFileWithAChannelMaskIsNotSplit) {
    Ketch::Feature::SetMultipleSequences(true);
    Reference ref;
    const std::string path = Sox("masked_six", "-c 6 -b 16", 0.2, &ref);
    auto file = OpenFile(path);
    // Stream index 2 selects nothing here: the answer is a plain resOk and all six channels come
    // together.
    ASSERT_EQ(file->Describe(2), resOk);
    EXPECT_EQ(uint32_t{file->Info().channelCount}, 6u);
}

TEST_F(ImportAccessTest, EightPlainChannelsGiveTheFirstSixWithTheSwitchOff) {
    Reference ref;
    const std::string path = Sox("plain_eight", "-c 8 -b 16 -t wavpcm", 0.3, &ref);
    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(3), resOk);
    ASSERT_EQ(uint32_t{file->Info().channelCount}, 6u);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(file->Import(0, uint32_t(ref.frames), out), resOk);
    EXPECT_TRUE(MatchesReference(out, 0, uint32_t(ref.frames), ref, 0, {0, 1, 2, 3, 4, 5}));
}

TEST_F(ImportAccessTest, ASecondPassIsServedFromTheHostCache) {
    Reference ref;
    const std::string path = Sox("cached", "-c 2 -b 16", 10.0, &ref);  // 1.7 MiB: two reader blocks
    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    std::vector<std::vector<float>> out;
    const uint32_t frames = uint32_t(ref.frames);
    ASSERT_EQ(file->Import(0, frames, out), resOk);
    const host_app::CacheStats first = host().Stats();
    ASSERT_EQ(file->Import(0, frames, out), resOk);
    const host_app::CacheStats second = host().Stats();
    EXPECT_TRUE(MatchesReference(out, 0, frames, ref, 0, {0, 1}));
    // Both counters are needed: unchanged adds alone would also hold for a reader that bypassed
    // the cache, and the rise in hits rules that out.
    EXPECT_EQ(second.adds, first.adds) << "a block was read from the file again";
    EXPECT_GT(second.hits, first.hits);
}

TEST_F(ImportAccessTest, ABudgetBelowOneBlockStillDeliversEveryFrame) {
    Reference ref;
    const std::string path = Sox("evicted", "-c 2 -b 24", 15.0, &ref);  // 3.8 MiB: four reader blocks
    host().SetCacheBudget(64 << 10);
    // Taken after the budget is lowered and before the file is opened, so the growth checked at
    // the end belongs to this file.
    const uint64_t evictionsBefore = host().Stats().evictions;
    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    const uint32_t frames = uint32_t(ref.frames);
    std::vector<std::vector<float>> out;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(file->Rewind(), resOk);
        // A piece is 30011 * 6 = 180066 bytes, which does not divide a 1 MiB block, so pieces
        // straddle block edges. Of the 661500 frames the last piece, at 660242, finds 1258; the
        // rest of it must be silence.
        for (uint32_t at = 0; at < frames; at += 30011) {
            ASSERT_EQ(file->ImportNext(30011, out), resOk);
            ASSERT_TRUE(MatchesReference(out, 0, 30011, ref, at, {0, 1}));
        }
    }
    EXPECT_GT(host().Stats().evictions, evictionsBefore);
}

}  // namespace
}  // namespace wave_test
