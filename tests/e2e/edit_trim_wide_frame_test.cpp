// Trim of frames of 32768 bytes and more (thousands of channels): the copy's
// memory is bounded in bytes, so a trim of such a file is as possible as its
// import, and the output is the source's range byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_session.h"
#include "edit_test_files.h"

namespace wave_test {
namespace {

using namespace wave_import;

class EditTrimWideFrame : public EditSession {};

TEST_F(EditTrimWideFrame, CopiesTheRangeOfFramesOfUpTo65535Bytes) {
    struct Case {
        uint16_t channels;
        uint16_t bits;
        uint32_t frames;  // in the source
        uint32_t start;
        uint32_t count;
        // The progress reports: after each chunk of the copy.
        std::vector<std::pair<uint32_t, uint32_t>> progress;
    };
    const Case cases[] = {
        {16384, 16, 30, 7, 10, {{10, 10}}},  // 32768 bytes a frame
        {21845, 24, 30, 7, 10, {{10, 10}}},  // 65535 bytes
        // Longer than one chunk of the 4 MiB a copy holds: 64 such frames.
        {21845, 24, 160, 3, 150, {{64, 150}, {128, 150}, {150, 150}}},
    };
    for (const Case& c : cases) {
        const uint32_t frameBytes = uint32_t{c.channels} * (c.bits / 8u);
        SCOPED_TRACE(std::to_string(frameBytes) + "-byte frames, " + std::to_string(c.count) + " of them");
        Format f;
        f.channels = c.channels;
        f.bits = c.bits;
        f.rate = 8000;
        // Every byte of a frame differs from the same byte of its neighbours.
        Bytes data(std::size_t(c.frames) * frameBytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + i / frameBytes * 7);
        const Bytes source = SimpleWave(f, data);
        const std::string sourcePath = dir_.File("wide.wav");
        const std::string outputPath = dir_.File("wide-trimmed.wav");
        ASSERT_TRUE(WriteFile(sourcePath, source));

        int32_t described = 0;
        auto file = OpenDescribed(sourcePath, &described);
        ASSERT_EQ(described, resOk);
        ASSERT_EQ(CanTrim(*file), resOk);
        ProgressLog progress;
        ASSERT_EQ(Trim(*file, outputPath, {c.start, c.count, LogProgress, &progress}), resOk);
        EXPECT_EQ(progress.calls, c.progress);

        const Bytes output = ReadFile(outputPath);
        const auto fmt = FindChunk(output, "fmt ");
        const auto out = FindChunk(output, "data");
        ASSERT_TRUE(fmt && out);
        const auto sourceFmt = FindChunk(source, "fmt ");
        EXPECT_EQ(Bytes(output.begin() + fmt->bodyOffset, output.begin() + fmt->bodyOffset + fmt->size),
                  Bytes(source.begin() + sourceFmt->bodyOffset, source.begin() + sourceFmt->bodyOffset + 16));
        ASSERT_EQ(out->size, c.count * frameBytes);
        ASSERT_EQ(output.size(), out->bodyOffset + out->size);
        const Bytes range(data.begin() + std::size_t(c.start) * frameBytes,
                          data.begin() + std::size_t(c.start + c.count) * frameBytes);
        EXPECT_TRUE(Bytes(output.begin() + out->bodyOffset, output.end()) == range)
            << "the output's audio is not the source's range";
        EXPECT_EQ(GetU32(output, 4), output.size() - 8);
    }
}

}  // namespace
}  // namespace wave_test
