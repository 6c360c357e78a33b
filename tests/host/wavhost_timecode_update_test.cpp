// wavhost timecode with named strings, two at once on one file: each
// changes only the strings it names, read and written under the writer's
// hold, so neither update is lost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "scratch_dir.h"
#include "tool_runner.h"

namespace {

using wave_test::Quoted;
using wave_test::RunCapturing;

// Quoted because the test directory's path may hold characters the shell would split on.
std::string Tool() { return Quoted(std::string(WAVE_TEST_BIN_DIR) + "/wavhost"); }

// Each round changes one string per process, so a process that wrote back a stale copy of the
// other string would restore the previous round's value. Numbering the values by round makes that
// visible.
TEST(WavhostTimeCodeUpdate, TwoPartialUpdatesAtOnceBothStand) {
    wave_test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("take.wav");
    ASSERT_EQ(RunCapturing("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.5:r=48000' -c:a pcm_s16le "
                           "-write_bext 1 " +
                           Quoted(path))
                  .exitCode,
              0);
    // Fills every string once, so the loop can also tell whether strings that neither command
    // names stay put.
    ASSERT_EQ(RunCapturing(Tool() + " timecode " + Quoted(path) +
                           " --set 01:00:00:00 25 reel 2020-01-01 start >/dev/null")
                  .exitCode,
              0);
    for (int round = 0; round < 50; ++round) {
        const std::string tape = "tape-" + std::to_string(round);
        const std::string description = "description " + std::to_string(round);
        // The escaped dollar signs pass through the outer shell, and the inner sh expands them.
        // Both commands run in the background, and x keeps the first one's exit code before the
        // second wait overwrites it.
        const std::string both = "sh -c \"" + Tool() + " timecode " + Quoted(path) + " --tape " + tape +
                                 " >/dev/null & a=\\$!; " + Tool() + " timecode " + Quoted(path) +
                                 " --description '" + description + "' >/dev/null & b=\\$!; wait \\$a; " +
                                 "x=\\$?; wait \\$b; echo \\$x \\$?\"";
        const auto results = RunCapturing(both);
        ASSERT_EQ(results.out, "0 0\n") << "round " << round;
        const auto read = RunCapturing(Tool() + " timecode " + Quoted(path) + " --json");
        ASSERT_EQ(read.exitCode, 0) << "round " << round;
        const auto json = nlohmann::json::parse(read.out);
        EXPECT_EQ(json.at("tape"), tape) << "round " << round;
        EXPECT_EQ(json.at("description"), description) << "round " << round;
        // Start and origination date were set once before the loop, so they must outlast two
        // partial updates in each round.
        EXPECT_EQ(json.at("start"), "01:00:00:00") << "round " << round;
        EXPECT_EQ(json.at("origination"), "2020-01-01") << "round " << round;
    }
}

}  // namespace
