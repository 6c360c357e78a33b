// Files that change under the module while it imports them: cut between
// describe and import, or cut by their writer before the header was patched.
// Only bytes past the end of the file as it was opened read as silence; any
// other byte the file no longer delivers is an I/O failure, and nothing is
// made up in its place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "reliability_session.h"

namespace wave_test {
namespace {

using namespace wave_import;

class FileChanged : public ReliabilitySession {
protected:
    std::string CopyOf(const Source& source, const std::string& name) {
        const std::string path = dir().File(name);
        std::filesystem::copy_file(source.path, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }
};

// Cut to half its length after describe: what lies before the cut still
// reads exactly; a request that reaches past it fails with resIoFailed, for
// PCM through the reader's blocks and for compressed audio through the codec
// path, and is not made silence.
TEST_F(FileChanged, AFileCutAfterDescribeFailsWhereItWasCut) {
    struct Case {
        const char* what;
        const Source* source;
        uint32_t framesBeforeCut;  // a request that stays well before the cut
    };
    const Case cases[] = {{"pcm", &pcm(), 100000}, {"ms adpcm", &adpcm(), 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = CopyOf(*c.source, std::string("cut-") + c.what + ".wav");
        host().EvictAll();
        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(path), resOk);
        ASSERT_EQ(file.Describe(), resOk);
        const int64_t total = file.Info().frameCount;
        ASSERT_EQ(truncate(path.c_str(), std::filesystem::file_size(path) / 2), 0);

        std::vector<std::vector<float>> out;
        ASSERT_EQ(file.Import(0, c.framesBeforeCut, out), resOk);
        Source expected = *c.source;
        EXPECT_TRUE(DeliversFrames(out, expected, 0, c.framesBeforeCut));
        // Sequentially to the end, as a compressed file can only be read.
        int32_t result = resOk;
        int64_t delivered = c.framesBeforeCut;
        while (result == resOk && delivered < total) {
            result = file.Import(-1, 4096, out);
            if (result == resOk) {
                EXPECT_TRUE(DeliversFrames(out, expected, delivered,
                                           uint32_t(std::min<int64_t>(4096, total - delivered))))
                    << "at " << delivered;
                delivered += 4096;
            }
        }
        EXPECT_EQ(result, resIoFailed)
            << "the cut half read as " << (result == resOk ? "audio" : "another failure");
        EXPECT_LT(delivered, total);
        EXPECT_EQ(file.Close(), resOk);
        EXPECT_EQ(file.Dispose(), resOk);
    }
}

// A recording cut off before its writer patched the header: the data chunk
// claims more frames than the file holds. Whatever the description counts,
// every frame in the file is its stored value and every frame past it is
// 0.0; an unsigned 8-bit file's missing bytes are not decoded as zero bytes
// (-1.0, full scale).
TEST_F(FileChanged, FramesPastTheEndOfACutFileAreSilence) {
    struct Case {
        const char* what;
        const char* format;
        int64_t kept;  // whole frames left in the file
    };
    // Requests of a handler block and less, and long ones that are served
    // from the reader's cached blocks directly.
    const Case cases[] = {{"u8", "-e unsigned-integer -b 8", 1000},
                          {"s24", "-e signed-integer -b 24", 1000},
                          {"u8, long", "-e unsigned-integer -b 8", 70001},
                          {"s16, long", "-e signed-integer -b 16", 300001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir().File("unpatched.wav");
        ASSERT_TRUE(wave_test::RunQuietly("sox -R -n -r 8000 -c 2 " + std::string(c.format) + " -t wavpcm " +
                                          Quoted(path) + " synth 60 sine 440"));
        std::optional<Source> whole = DecodeSource(path, false);
        ASSERT_TRUE(whole.has_value());
        const auto data = FindChunk(ReadFile(path), "data");
        ASSERT_TRUE(data.has_value());
        const int64_t frameBytes = data->size / whole->frames;
        // One byte more than the frames kept: the next frame is cut through.
        const int64_t kept = c.kept;
        ASSERT_EQ(truncate(path.c_str(), data->bodyOffset + kept * frameBytes + 1), 0);

        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(path), resOk);
        ASSERT_EQ(file.Describe(), resOk);
        const int64_t described = file.Info().frameCount;
        ASSERT_GE(described, kept);
        std::vector<std::vector<float>> out;
        ASSERT_EQ(file.Import(0, uint32_t(described), out), resOk);
        const int64_t bytesInFile = kept * frameBytes + 1;
        for (int ch = 0; ch < 2; ++ch) {
            for (int64_t f = 0; f < described; ++f) {
                const bool stored = f * frameBytes + (ch + 1) * (frameBytes / 2) <= bytesInFile;
                const float want = stored ? whole->at(f, ch) : 0.0f;
                // sox's 8- and 24-bit samples are exact in 16 bits here only
                // to within a step of the 16-bit decode.
                if (stored) {
                    ASSERT_NEAR(out[ch][f], want, 1.0 / 32768) << "frame " << f;
                } else {
                    uint32_t bits;
                    std::memcpy(&bits, &out[ch][f], sizeof bits);
                    ASSERT_EQ(bits, 0u) << "frame " << f << " past the end reads " << out[ch][f];
                }
            }
        }
    }
}

}  // namespace
}  // namespace wave_test
