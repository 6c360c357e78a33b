// Writers in separate processes at once, as a person runs the host tool:
// two `wavhost meta --set` of different items and a `wavhost timecode --set`
// on one file, round after round. Each writer either reports success, and
// its item is then in the file, or reports a failure (a file held by another
// writer); never a success whose item is lost. The audio stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "contended_file.h"

extern char** environ;

namespace wave_test {
namespace {

struct Writer {
    std::vector<std::string> args;
    std::string log;
    pid_t pid = -1;
    int status = -1;
};

bool Spawn(Writer& w) {
    std::vector<char*> argv;
    for (std::string& a : w.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, w.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int spawned = posix_spawn(&w.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
}

TEST_F(ContendedFile, ToolWritersAtOnceNeverLoseASuccessfulItem) {
    const std::string tool = std::string(WAVE_TEST_BIN_DIR) + "/wavhost";
    constexpr int kRounds = 200;
    int successes = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(StartRound(round));
        ASSERT_TRUE(WriteFile(dir().File("name.txt"), Bytes(name_.begin(), name_.end())));
        ASSERT_TRUE(WriteFile(dir().File("artist.txt"), Bytes(artist_.begin(), artist_.end())));
        std::vector<Writer> writers = {
            {{tool, "meta", path_, "--set", "INAM", "--from", dir().File("name.txt")}, dir().File("w0.log")},
            {{tool, "meta", path_, "--set", "IART", "--from", dir().File("artist.txt")},
             dir().File("w1.log")},
            {{tool, "timecode", path_, "--set", stamp_, "two", "three", "four", "five"},
             dir().File("w2.log")},
        };
        for (Writer& w : writers) ASSERT_TRUE(Spawn(w));
        for (Writer& w : writers) {
            ASSERT_EQ(waitpid(w.pid, &w.status, 0), w.pid);
            ASSERT_TRUE(WIFEXITED(w.status)) << "a writer crashed";
        }
        const auto succeeded = [&](int i) { return WEXITSTATUS(writers[i].status) == 0; };
        for (int i = 0; i < 3; ++i) {
            if (succeeded(i)) {
                ++successes;
            } else {
                EXPECT_FALSE(ReadFile(writers[i].log).empty()) << "a writer failed without saying why";
            }
        }
        if (succeeded(0)) {
            EXPECT_NE(
                wave_test::RunCapturing(tool + " meta " + Quoted(path_) + " --get INAM").out.find(name_),
                std::string::npos)
                << "INAM was set, then lost";
        }
        if (succeeded(1)) {
            EXPECT_NE(
                wave_test::RunCapturing(tool + " meta " + Quoted(path_) + " --get IART").out.find(artist_),
                std::string::npos)
                << "IART was set, then lost";
        }
        if (succeeded(2)) {
            EXPECT_NE(wave_test::RunCapturing(tool + " timecode " + Quoted(path_)).out.find(stamp_),
                      std::string::npos)
                << "the time code was set, then lost";
        }
        ASSERT_NO_FATAL_FAILURE(ExpectAudioUnchanged());
        if (HasFailure()) break;
    }
    EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace wave_test
