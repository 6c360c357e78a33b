// Every command that changes FILE in place refuses standard input as FILE
// before reading it: there is no file to change, and the copy the tool reads
// it into would be changed and thrown away.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "tool_runner.h"
#include "wavhost_process.h"

namespace {

TEST(WavhostEditOfStandardInput, EveryInPlaceEditRefusesDashAsAWrongCommandLine) {
    wave_test::ScratchDir scratch("wavhost-edit-stdin");
    ASSERT_TRUE(scratch.ok());
    const std::string take = scratch.File("take.wav");
    ASSERT_TRUE(wave_test::RunQuietly("sox -n -r 8000 -c 1 -b 16 " + wave_test::Quoted(take) +
                                      " synth 0.1 sine 440"));
    const std::vector<std::vector<std::string>> commands = {
        {"md5", "--embed", "-"},
        {"md5", "--embed", take, "-"},
        {"meta", "-", "--set", "INAM", "--text", "x"},
        {"meta", "-", "--write-loudness"},
        {"cue", "-", "--add", "1", "x"},
        {"repair", "-"},
        {"timecode", "-", "--tape", "x"},
    };
    const std::string before = wave_test::FileText(take);
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments.front() + " " + arguments[1]);
        wave_test::RunSetup setup;
        const int input = open(take.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        setup.stdinFd = input;
        const auto run = wave_test::RunWavhost(arguments, scratch.path(), setup);
        close(input);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("which cannot be -"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Nothing was embedded in the file named beside -.
    EXPECT_EQ(wave_test::FileText(take), before);
}

}  // namespace
