// info's text layout holds for text of several lines: a line break in an
// INFO tag or the broadcast extension's description continues the value
// under its first line, so no line of the item starts at the margin where
// readers of the layout expect a label.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "tool_runner.h"
#include "wavhost_process.h"

namespace {

TEST(WavhostTextLayout, TextOfSeveralLinesContinuesUnderItsValue) {
    wave_test::ScratchDir scratch("wavhost-text-layout");
    ASSERT_TRUE(scratch.ok());
    const std::string take = scratch.File("take.wav");
    // ffmpeg writes the description into bext and the comment into INFO.
    ASSERT_TRUE(
        wave_test::RunQuietly("ffmpeg -v error -nostdin -y -f lavfi -i sine=d=0.2 -write_bext 1"
                              " -metadata description=\"$(printf 'first\\r\\nsecond')\""
                              " -metadata comment=\"$(printf 'one\\ntwo\\nthree')\" " +
                              wave_test::Quoted(take)));
    const auto run = wave_test::RunWavhost({"info", take}, scratch.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("  Description : \"first\n                second\"\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Tag comment   : one\n                two\n                three\n"),
              std::string::npos)
        << run.out;
    // Every line at the margin is a label with its value.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ' ') continue;
        EXPECT_EQ(line.find(':'), 14u) << line;
    }
}

}  // namespace
