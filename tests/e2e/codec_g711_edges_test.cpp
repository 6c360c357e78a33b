// A-law and mu-law files of several reader blocks, written by sox, ffmpeg and
// libsndfile, decoded in requests shaped around the edges of the reader's
// 1 MiB blocks: a G.711 step decodes from the cached block where it lies and
// ends with it, the frame that spans two blocks (three channels) is read on
// its own, and requests inside one decoded step, ending or starting at its
// edge, or straddling it by a frame, must all give libsndfile's samples; so
// must a second pass after a restart, which reads the steps recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codec_references.h"
#include "riff_walk.h"

namespace wave_test {
namespace {

constexpr uint64_t kReaderBlock = 1048576;

struct G711Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint32_t frames;
    const char* command;
};

// Each holds more than one reader block of codes; sox's three channels put
// a frame across the second and third edges (its audio starts at byte 58).
const G711Case kCases[] = {
    {"sox_alaw_stereo_44k", 2, 44100, 700000, "sox {in} -e a-law {out}"},
    {"sox_mulaw_3ch_48k", 3, 48000, 1200000, "sox {in} -e u-law {out}"},
    {"ffmpeg_mulaw_stereo_48k", 2, 48000, 600000, "ffmpeg -v error -nostdin -y -i {in} -c:a pcm_mulaw {out}"},
    {"sndfile_alaw_mono_22k", 1, 22050, 2300000, "sndfile-convert -alaw {in} {out}"},
};

void PrintTo(const G711Case& c, std::ostream* out) { *out << c.name; }

class CodecG711Edges : public CodecSession, public ::testing::WithParamInterface<G711Case> {
protected:
    // Requests that end at every boundary (and at most 64K frames long),
    // through the end of the audio and 100 frames past it; the first starts
    // at frame 0, which restarts the decode.
    static int32_t ImportUpTo(host_app::ImportedFile& file, const std::set<int64_t>& boundaries, int64_t end,
                              Pcm16& out) {
        out = Pcm16{};
        out.channels = int(file.Info().channelCount);
        std::vector<std::vector<float>> planar;
        int64_t at = 0;
        auto next = boundaries.begin();
        while (at < end) {
            while (next != boundaries.end() && *next <= at) ++next;
            const int64_t to = std::min({next != boundaries.end() ? *next : end, end, at + 65536});
            const uint32_t n = uint32_t(to - at);
            if (const int32_t r = file.Import(at, n, planar); r != wave_import::resOk) return r;
            if (!AppendPcm16(planar, n, out)) return -1;
            at = to;
        }
        return wave_import::resOk;
    }
};

TEST_P(CodecG711Edges, RequestsAroundEveryBlockEdgeMatchLibsndfile) {
    const G711Case& c = GetParam();
    const std::string path = Encode(c.name, c.channels, c.rate, c.frames, c.command);
    ASSERT_FALSE(path.empty()) << "the encoder failed: " << c.command;
    const std::optional<Pcm16> reference = DecodeWithSndfile(path);
    ASSERT_TRUE(reference.has_value());
    ASSERT_EQ(reference->channels, c.channels);
    const Bytes bytes = ReadFile(path);
    const auto data = FindChunk(bytes, "data");
    ASSERT_TRUE(data.has_value());
    ASSERT_GT(data->bodyOffset + data->size, kReaderBlock);

    // The frame that holds each edge's first byte, and the first frame after
    // it: the same frame where the edge falls between two frames.
    std::set<int64_t> edges;
    for (uint64_t edge = kReaderBlock; edge < data->bodyOffset + data->size; edge += kReaderBlock) {
        const int64_t frame = int64_t((edge - data->bodyOffset) / c.channels);
        edges.insert({frame, frame + 1});
    }
    std::set<int64_t> around;
    for (int64_t e : edges) around.insert({e - 1, e + 1});

    int32_t described = -1;
    auto file = OpenFile(path, &described);
    ASSERT_EQ(described, wave_import::resOk);
    const int64_t frames = file->Info().frameCount;
    ASSERT_EQ(frames, reference->frames());
    const int64_t end = frames + 100;

    // One file, so that the second and third passes restart over the steps
    // the first recorded.
    const struct {
        const char* name;
        const std::set<int64_t>& boundaries;
    } passes[] = {{"at the edges", edges}, {"a frame either side", around}, {"at the edges again", edges}};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        Pcm16 got;
        ASSERT_EQ(ImportUpTo(*file, pass.boundaries, end, got), wave_import::resOk);
        ASSERT_EQ(got.frames(), end);
        EXPECT_EQ(FirstDifference(got, *reference), -1);
        const auto silence = got.samples.begin() + std::ptrdiff_t(frames) * c.channels;
        EXPECT_TRUE(std::all_of(silence, got.samples.end(), [](int16_t s) { return s == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CodecG711Edges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<G711Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wave_test
