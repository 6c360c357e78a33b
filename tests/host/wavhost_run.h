// Running wavhost and the peer tools in a scratch directory of the suite's
// own, with standard output and standard error apart.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "tool_runner.h"
#include "wavhost_tool.h"

namespace wavhost_test {

using ToolRun = wave_test::Output;

class WavhostRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

    std::string Path(const std::string& name) const { return scratch_.File(name); }

    ToolRun Shell(const std::string& command) const {
        return wave_test::RunShell(command, Path("stderr.txt"));
    }

    ToolRun Tool(const std::string& arguments) const {
        return Shell(std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments);
    }

    // Runs a writer's command line that must succeed.
    void Make(const std::string& command) const {
        const ToolRun made = Shell(command);
        ASSERT_EQ(made.exitCode, 0) << command << "\n" << made.err;
    }

    wave_test::ScratchDir scratch_{"wavhost-run"};
};

}  // namespace wavhost_test
