// What the collection commands say when a walk gives them nothing to read:
// a folder without a WAVE file is a failure for every command, never a
// clean report.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "tool_runner.h"
#include "wavhost_process.h"

namespace {

// Runs wavhost in the scratch folder, so that names are relative to it.
wave_test::WavhostResult RunIn(const wave_test::ScratchDir& scratch,
                               const std::vector<std::string>& arguments) {
    wave_test::RunSetup setup;
    setup.directory = scratch.path();
    return wave_test::RunWavhost(arguments, scratch.path(), setup);
}

class WavhostWalkResults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        ASSERT_EQ(mkdir(scratch_.File("empty").c_str(), 0755), 0);
        // A folder of files none of which has a WAVE name.
        ASSERT_EQ(mkdir(scratch_.File("notes").c_str(), 0755), 0);
        ASSERT_TRUE(wave_test::RunQuietly("sox -n -r 8000 -c 1 -b 16 " +
                                          wave_test::Quoted(scratch_.File("notes/take.aiff")) +
                                          " synth 0.1 sine 440"));
        ASSERT_TRUE(wave_test::RunQuietly("sox -n -r 8000 -c 1 -b 16 " +
                                          wave_test::Quoted(scratch_.File("take.wav")) +
                                          " synth 0.1 sine 440"));
    }
    wave_test::ScratchDir scratch_{"wavhost-walk"};
};

TEST_F(WavhostWalkResults, AWalkThatFindsNoWaveFileFailsForEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"info", "-r"}, {"info", "-r", "--json"},  {"check", "-r"}, {"check", "-r", "--json"},
        {"md5", "-r"},  {"md5", "-r", "--verify"},
    };
    for (const char* folder : {"empty", "notes"}) {
        for (std::vector<std::string> arguments : commands) {
            arguments.push_back(folder);
            SCOPED_TRACE(arguments.front() + " " + arguments[1] + " " + folder);
            const auto run = RunIn(scratch_, arguments);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("no WAVE file found"), std::string::npos) << run.err;
        }
    }
    // A file beside the empty folder is work done: no complaint.
    const auto run = RunIn(scratch_, {"check", "-r", "empty", "take.wav"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "take.wav: clean\n");
}

}  // namespace
