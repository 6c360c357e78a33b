// Requests of every shape around the edges of the reader's 1 MiB blocks, on
// files written by ffmpeg, some with a chunk before the audio that leaves
// the frames unaligned: requests are served straight from the cached blocks,
// the frame that straddles two blocks and the requests that follow it inside
// the handler's block through that block, and every float must be
// libsndfile's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_support.h"

namespace wave_test {
namespace {

using wave_import::resOk;

constexpr uint32_t kReaderBlock = 1048576;
constexpr uint32_t kHandlerBlockBytes = 32768;

struct EdgeCase {
    const char* name;
    const char* codec;
    int channels;
    int bytesPerSample;
    // Where the audio starts, modulo 4: a chunk placed in front of the
    // others moves it there.
    int offsetMod4;
};

const EdgeCase kCases[] = {
    {"f32_stereo", "pcm_f32le", 2, 4, 0},
    {"f32_stereo_unaligned", "pcm_f32le", 2, 4, 2},
    {"f32_5ch_unaligned", "pcm_f32le", 5, 4, 2},
    {"f64_mono_unaligned", "pcm_f64le", 1, 8, 2},
    {"s16_6ch", "pcm_s16le", 6, 2, 0},
    {"s24_stereo_unaligned", "pcm_s24le", 2, 3, 2},
    {"s32_8ch", "pcm_s32le", 8, 4, 0},
    {"u8_3ch_unaligned", "pcm_u8", 3, 1, 2},
    {"s16_mono", "pcm_s16le", 1, 2, 0},
    {"s16_stereo_unaligned", "pcm_s16le", 2, 2, 2},
    {"u8_mono_unaligned", "pcm_u8", 1, 1, 2},
    {"u8_stereo", "pcm_u8", 2, 1, 0},
    {"s24_5ch", "pcm_s24le", 5, 3, 0},
    {"s24_mono_unaligned", "pcm_s24le", 1, 3, 2},
    {"s32_stereo_unaligned", "pcm_s32le", 2, 4, 2},
    {"u8_7ch_unaligned", "pcm_u8", 7, 1, 2},
    {"s32_7ch_unaligned", "pcm_s32le", 7, 4, 2},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// A junk chunk in front of the file's first chunk moves the audio to
// offsetMod4 modulo 4 (RIFF keeps every chunk at an even offset).
bool PlaceAudio(const std::string& path, uint64_t dataOffset, int offsetMod4) {
    Bytes b = ReadFile(path);
    if (b.size() < 12) return false;
    if (int(dataOffset % 4) == offsetMod4) return true;
    const Bytes junk = Chunk("junk", Bytes(2, 0x5A));
    b.insert(b.begin() + 12, junk.begin(), junk.end());
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(riff >> (8 * i));
    return WriteFile(path, b);
}

class ImportBlockEdgesTest : public ImportSession, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ImportBlockEdgesTest, EveryRequestShapeDeliversTheReferenceFloats) {
    const EdgeCase& c = GetParam();
    ASSERT_TRUE(scratch_.ok());
    const std::string path = scratch_.File(std::string(c.name) + ".wav");
    const uint32_t frameBytes = uint32_t(c.bytesPerSample * c.channels);
    // Three and a half reader blocks of audio.
    const uint32_t wanted = (kReaderBlock * 7 / 2) / frameBytes;
    std::string expr;
    for (int ch = 0; ch < c.channels; ++ch) {
        if (ch) expr += "|";
        expr += "1.1*sin(2*PI*(100+31*" + std::to_string(ch) + ")*t)+0.1*(random(" + std::to_string(ch) +
                ")-0.5)";
    }
    ASSERT_TRUE(RunQuietly("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=" + expr +
                           ":s=48000' -af atrim=end_sample=" + std::to_string(wanted) + " -c:a " + c.codec +
                           " '" + path + "'"));
    const auto written = ReadStoredFormat(path);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(PlaceAudio(path, written->dataOffset, c.offsetMod4));

    const auto stored = ReadStoredFormat(path);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(int(stored->dataOffset % 4), c.offsetMod4);
    const auto layout = ExpectedLayout(*stored);
    ASSERT_TRUE(layout.has_value());
    const auto ref = DecodeReference(path, stored->isFloat);
    ASSERT_TRUE(ref.has_value());
    const auto frames = uint32_t(ref->frames);
    ASSERT_EQ(frames, wanted);

    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    std::vector<std::vector<float>> out;
    const uint32_t handlerBlock = kHandlerBlockBytes / frameBytes;

    struct Shape {
        const char* what;
        int64_t start;  // relative to the frame that holds a reader block's first byte
        uint32_t frames;
    };
    const Shape kShapes[] = {
        {"from the straddling frame, one handler block", 0, handlerBlock},
        {"ending just before the straddling frame", -int64_t(handlerBlock), handlerBlock},
        {"ending on the straddling frame", -int64_t(handlerBlock), handlerBlock + 1},
        {"across the edge, two handler blocks and a bit", -int64_t(handlerBlock) - 7, 2 * handlerBlock + 13},
        {"one frame short of a handler block across the edge", -5, handlerBlock - 1},
        {"just after the edge, a whole reader block", 1, kReaderBlock / frameBytes},
        {"a reader block and more, from well before the edge", -int64_t(kReaderBlock / frameBytes) / 2,
         kReaderBlock / frameBytes + 3},
    };
    for (uint64_t edge = kReaderBlock; edge < stored->dataOffset + uint64_t(frames) * frameBytes;
         edge += kReaderBlock) {
        const int64_t straddling = int64_t((edge - stored->dataOffset) / frameBytes);
        for (const Shape& s : kShapes) {
            const int64_t start = std::max<int64_t>(0, straddling + s.start);
            SCOPED_TRACE(testing::Message() << s.what << " at the edge of byte " << edge);
            ASSERT_EQ(file->Import(start, s.frames, out), resOk);
            ASSERT_TRUE(MatchesReference(out, 0, s.frames, *ref, start, *layout));
        }
    }

    // The whole file in one request, then in pieces of a reader block and a
    // few frames, so that the pieces walk across every edge differently.
    ASSERT_EQ(file->Import(0, frames, out), resOk);
    EXPECT_TRUE(MatchesReference(out, 0, frames, *ref, 0, *layout)) << "whole file";
    const uint32_t piece = kReaderBlock / frameBytes + 5;
    ASSERT_EQ(file->Rewind(), resOk);
    for (uint32_t at = 0; at < frames; at += piece) {
        ASSERT_EQ(file->ImportNext(piece, out), resOk) << "at " << at;
        ASSERT_TRUE(MatchesReference(out, 0, piece, *ref, at, *layout)) << "piece at " << at;
    }
}

// A file cut short of what its header promises, through the middle of a
// sample: one long request, served from the cached blocks up to the last
// whole frame, delivers what many short ones through the handler's block
// deliver, to the last frame.
TEST_P(ImportBlockEdgesTest, LongRequestsOverACutFileDeliverWhatShortOnesDo) {
    const EdgeCase& c = GetParam();
    ASSERT_TRUE(scratch_.ok());
    const std::string path = scratch_.File(std::string(c.name) + "_cut.wav");
    const uint32_t frameBytes = uint32_t(c.bytesPerSample * c.channels);
    const uint32_t wanted = (kReaderBlock * 5 / 2) / frameBytes;
    ASSERT_TRUE(RunQuietly(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=f=441:r=48000' -af atrim=end_sample=" +
        std::to_string(wanted) + " -ac " + std::to_string(c.channels) + " -c:a " + c.codec + " '" + path +
        "'"));
    Bytes b = ReadFile(path);
    // Past the second reader block, and through a sample where one is wider
    // than a byte.
    b.resize(2 * kReaderBlock + 12345);
    ASSERT_TRUE(WriteFile(path, b));

    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    const auto frames = uint32_t(file->Info().frameCount);
    ASSERT_GT(frames, 2 * kReaderBlock / frameBytes);
    std::vector<std::vector<float>> whole, piece;
    ASSERT_EQ(file->Import(0, frames, whole), resOk);
    constexpr uint32_t kShort = 1000;  // shorter than any handler block
    for (uint32_t at = 0; at < frames; at += kShort) {
        ASSERT_EQ(file->Import(at, kShort, piece), resOk) << at;
        for (std::size_t ch = 0; ch < whole.size(); ++ch) {
            for (uint32_t i = 0; i < kShort && at + i < frames; ++i) {
                ASSERT_EQ(FloatBits(whole[ch][at + i]), FloatBits(piece[ch][i]))
                    << "output " << ch << " frame " << at + i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImportBlockEdgesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wave_test
