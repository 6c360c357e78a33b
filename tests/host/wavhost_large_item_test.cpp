// Items larger than the tool holds in memory (here an iXML that claims
// 100 MB of a sparse file): info shows the rest with a warning naming the
// item and its size, trim refuses with the same and leaves no output, and
// trim without metadata still works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "scratch_dir.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace {

using wave_test::Quoted;
using wave_test::RunCapturing;

std::string Tool() { return Quoted(std::string(WAVE_TEST_BIN_DIR) + "/wavhost"); }

TEST(WavhostLargeItem, IsNamedWithItsSizeAndNeverHeld) {
    wave_test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("claimed.wav");
    ASSERT_EQ(RunCapturing("sox -n -r 8000 -c 1 -b 16 " + Quoted(path) + " synth 0.2 sine 300").exitCode, 0);
    const uint32_t claimed = 100000000;
    {
        // The iXML after the data, its body a hole in the file.
        std::ifstream in(path, std::ios::binary);
        wave_test::Bytes bytes((std::istreambuf_iterator<char>(in)), {});
        wave_test::PutId(bytes, "iXML");
        wave_test::PutU32(bytes, claimed);
        const uint32_t riffSize = uint32_t(bytes.size() - 8 + claimed);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(riffSize >> (8 * i));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        ASSERT_EQ(truncate(path.c_str(), off_t(bytes.size()) + off_t(claimed)), 0);
    }
    const std::string named = "iXML of 100000000 bytes is too large";

    const auto info = RunCapturing(Tool() + " info " + Quoted(path) + " 2>&1");
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_NE(info.out.find(named + " to show"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("8000"), std::string::npos) << info.out;

    const std::string out = dir.File("out.wav");
    const auto trim = RunCapturing(Tool() + " trim " + Quoted(path) + " -o " + Quoted(out) +
                                   " --start 0 --frames 100 2>&1");
    EXPECT_EQ(trim.exitCode, 1) << trim.out;
    EXPECT_NE(trim.out.find(named + " to copy"), std::string::npos) << trim.out;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "an output was left";

    const auto bare = RunCapturing(Tool() + " trim " + Quoted(path) + " -o " + Quoted(out) +
                                   " --start 0 --frames 100 --no-metadata 2>&1");
    EXPECT_EQ(bare.exitCode, 0) << bare.out;
    EXPECT_EQ(RunCapturing("soxi -s " + Quoted(out)).out, "100\n");
}

}  // namespace
