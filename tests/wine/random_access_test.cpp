// Requests at any position of a random-access file, across the module's
// 1 MiB read blocks and in any order, deliver what the Linux build delivers
// there, over Wine's overlapped reads and completion port.
#include <string>
#include <vector>

#include "wine_support.h"

namespace wine_test {
namespace {

struct Request {
    int64_t position;
    uint32_t frames;
};

struct Case {
    const char* name;
    int64_t blockFrames;  // frames in one 1 MiB read block
};

const Case kCases[] = {{"long", (1 << 20) / 4}, {"pcm24", (1 << 20) / 6}, {"ext6", (1 << 20) / 12}};

class RandomAccess : public WineSession, public ::testing::WithParamInterface<Case> {};

TEST_P(RandomAccess, AnyOrderAcrossBlockEdgesMatchesTheLinuxBuild) {
    const Case& c = GetParam();
    const std::optional<Reference> reference = ReadReference(Fixture(std::string(c.name) + ".ref.wav"));
    ASSERT_TRUE(reference.has_value());
    host_app::ImportedFile file(host(), module());
    ASSERT_EQ(file.Open(Fixture(std::string(c.name) + ".wav")), wave_import::resOk);
    ASSERT_EQ(file.Describe(), wave_import::resOk);
    const int64_t total = reference->frames();
    const int64_t b = c.blockFrames;
    // Backwards, forwards, straddling an edge by one frame each way, the last
    // frame, and a request of more than one block.
    const std::vector<Request> requests = {
        {b - 1, 2},
        {2 * b - 3, 7},
        {b, 1},
        {0, 1},
        {b + 1, 4096},
        {total - 1, 1},
        {total - 5000, 5000},
        {3 * (b / 2), uint32_t(b + 11)},
        {b - 4096, 4096},
        {2 * b, 1},
        {1, uint32_t(2 * b)},
    };
    for (const Request& r : requests) {
        if (r.position < 0 || r.position + r.frames > total) continue;
        SCOPED_TRACE(::testing::Message() << "frames " << r.position << " +" << r.frames);
        std::vector<float> got;
        ASSERT_EQ(ImportRange(file, r.position, r.frames, r.frames, got), wave_import::resOk);
        const auto first = reference->samples.begin() + r.position * reference->channels;
        const std::vector<float> want(first, first + int64_t(r.frames) * reference->channels);
        EXPECT_TRUE(got == want);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RandomAccess, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wine_test
