// What the collection commands say when a walk gives them nothing to read,
// and how they take the number of files to run at once: a folder without a
// WAVE file is a failure for every command, never a clean report.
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

TEST_F(WavhostWalkResults, JobsTakesAWholeNumberUpToItsBoundAndZeroForTheDefault) {
    struct Case {
        const char* jobs;
        int exitCode;
        const char* said;  // on stderr; empty: nothing is said
    };
    const Case cases[] = {
        {"0", 0, ""},
        {"1024", 0, ""},
        {"1025", 2, "--jobs: needs a number of files of at most 1024, not 1025"},
        {"-1", 2, "--jobs: needs a number of files, not '-1'"},
        {"1e3", 2, "--jobs: needs a number of files, not '1e3'"},
        {"two", 2, "--jobs: needs a number of files, not 'two'"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"info", "check", "md5"}) {
            SCOPED_TRACE(std::string(command) + " -j " + c.jobs);
            const auto run = RunIn(scratch_, {command, "-j", c.jobs, "take.wav"});
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            if (*c.said == '\0') {
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            }
            if (c.exitCode == 0) {
                EXPECT_NE(run.out.find("take.wav"), std::string::npos) << run.out;
            }
        }
    }
}

}  // namespace
