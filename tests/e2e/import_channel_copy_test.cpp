// Mono streams of files of many channels, which read their channel from a
// copy of the frames kept channel after channel: every stream, read in
// requests that cross every block edge and end at the file's end, gives
// libsndfile's floats, and the channels the six outputs also carry give
// the same floats there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_support.h"
#include "ketch/feature.h"

namespace wave_test {
namespace {

using namespace wave_import;

class ImportChannelCopyTest : public ImportSession {
protected:
    void TearDown() override { Ketch::Feature::SetMultipleSequences(false); }

    // Each stream of the file whole, in requests of `step` frames, into one
    // buffer a stream.
    ::testing::AssertionResult ImportStreams(host_app::ImportedFile& file, const Reference& ref,
                                             uint32_t step, std::vector<std::vector<float>>* streams) {
        Ketch::Feature::SetMultipleSequences(true);
        streams->assign(std::size_t(ref.channels), std::vector<float>(std::size_t(ref.frames)));
        for (int s = 0; s < ref.channels; ++s) {
            const int32_t described = file.Describe(s);
            if (described != (s + 1 == ref.channels ? resLastChannel : resMoreChannels) ||
                file.Info().channelCount != 1) {
                return ::testing::AssertionFailure() << "stream " << s << " described as " << described;
            }
            std::vector<std::vector<float>> out;
            for (int64_t at = 0; at < ref.frames; at += step) {
                if (const int32_t r = file.Import(at, step, out); r != resOk) {
                    return ::testing::AssertionFailure() << "stream " << s << " at " << at << ": " << r;
                }
                const auto n = std::size_t(std::min<int64_t>(step, ref.frames - at));
                std::copy_n(out[0].begin(), n, (*streams)[std::size_t(s)].begin() + at);
                // Past the end of the stream the request reads as silence.
                for (std::size_t i = n; i < step; ++i) {
                    if (FloatBits(out[0][i]) != FloatBits(0.0f)) {
                        return ::testing::AssertionFailure() << "stream " << s << ": not silent past the end";
                    }
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ImportChannelCopyTest, EveryStreamGivesTheReferenceFloatsAcrossEveryEdge) {
    struct Case {
        const char* name;
        const char* args;
        double seconds;  // each file spans three or more reader blocks
    } cases[] = {
        {"s16_64", "-c 64 -b 16", 0.45},
        {"s24_9", "-c 9 -b 24", 1.5},
        {"u8_16_plain", "-c 16 -b 8 -t wavpcm", 1.7},
        {"s32_12", "-c 12 -b 32", 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_.File(std::string(c.name) + ".wav");
        const std::string command = std::string("sox -q -n -r 44100 ") + c.args + " '" + path + "' synth " +
                                    std::to_string(c.seconds) +
                                    " sine 220 sawtooth 330 whitenoise square 550 triangle 660 pinknoise "
                                    "sine 880 brownnoise gain -1";
        ASSERT_TRUE(RunQuietly(command)) << command;
        const auto decoded = DecodeReference(path, false);
        ASSERT_TRUE(decoded.has_value());
        const Reference& ref = *decoded;
        auto file = OpenFile(path);

        // 997 frames a request: a prime, so that the requests' edges fall
        // at every offset from the blocks' edges.
        std::vector<std::vector<float>> streams;
        ASSERT_TRUE(ImportStreams(*file, ref, 997, &streams));
        for (int s = 0; s < ref.channels; ++s) {
            SCOPED_TRACE(s);
            ASSERT_TRUE(MatchesReference({streams[std::size_t(s)]}, 0, uint32_t(ref.frames), ref, 0, {s}));
        }

        // The six outputs read the frames in place.
        Ketch::Feature::SetMultipleSequences(false);
        ASSERT_EQ(file->Describe(0), resOk);
        std::vector<std::vector<float>> six;
        ASSERT_EQ(file->Import(0, uint32_t(ref.frames), six), resOk);
        ASSERT_EQ(six.size(), 6u);
        for (std::size_t s = 0; s < six.size(); ++s) {
            SCOPED_TRACE(s);
            EXPECT_TRUE(std::equal(six[s].begin(), six[s].end(), streams[s].begin(), streams[s].end(),
                                   [](float a, float b) { return FloatBits(a) == FloatBits(b); }));
        }
    }
}

// Streams taken in turn while the cache keeps less than the file: copies
// and blocks are evicted under the streams and made again, and every
// stream still reads its own channel.
TEST_F(ImportChannelCopyTest, AStreamReadsItsOwnChannelWhenCopiesAreEvicted) {
    const std::string path = scratch_.File("evicted.wav");
    const std::string command = "sox -q -n -r 48000 -c 24 -b 16 '" + path +
                                "' synth 1.2 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 "
                                "sine 800 gain -3";
    ASSERT_TRUE(RunQuietly(command)) << command;
    const auto decoded = DecodeReference(path, false);
    ASSERT_TRUE(decoded.has_value());
    host().SetCacheBudget(std::size_t(3) << 20);  // three blocks of a 2.8 MB file and its copies
    auto file = OpenFile(path);
    std::vector<std::vector<float>> streams;
    const bool imported = ImportStreams(*file, *decoded, 4096, &streams);
    host().SetCacheBudget(std::size_t(256) << 20);
    ASSERT_TRUE(imported);
    for (int s = 0; s < decoded->channels; ++s) {
        SCOPED_TRACE(s);
        ASSERT_TRUE(
            MatchesReference({streams[std::size_t(s)]}, 0, uint32_t(decoded->frames), *decoded, 0, {s}));
    }
}

}  // namespace
}  // namespace wave_test
