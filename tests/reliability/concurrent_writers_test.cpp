// Writers in separate processes at once, as hosts on one machine would be:
// two metadata sets of different items and a time code set on one file,
// each through the module in a process of its own, round after round. Each
// writer either succeeds, and its item is then in the file, or fails with a
// result that says so; never a success whose item is lost. The audio stays
// as it was throughout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "contended_file.h"

namespace wave_test {
namespace {

using namespace wave_import;

constexpr int kRounds = 150;

// The result a child reports through its exit status: 0, or 1 for any
// failure result.
int ExitStatusOf(int32_t result) { return result == resOk ? 0 : 1; }

TEST_F(ContendedFile, WritersInSeparateProcessesNeverLoseASuccessfulItem) {
    const uint32_t kName = host_app::FourCC("INAM");
    const uint32_t kArtist = host_app::FourCC("IART");
    int successes = 0;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(StartRound(round));

        // Every file of this process is closed, so each child starts the
        // module's worker of its own.
        std::fflush(nullptr);
        std::vector<pid_t> children;
        for (int writer = 0; writer < 3; ++writer) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child != 0) {
                children.push_back(child);
                continue;
            }
            host_app::ImportedFile file(host(), module());
            int32_t result = file.Open(path_, true);
            if (result == resOk) result = file.Describe(0);
            if (result == resOk && writer < 2) {
                const std::string& text = writer == 0 ? name_ : artist_;
                result = file.SetMetadata(writer == 0 ? kName : kArtist,
                                          std::vector<uint8_t>(text.begin(), text.end()));
            } else if (result == resOk) {
                TimeCodeRecord record{};
                record.valid = kRecordValid;
                std::strcpy(record.string1, stamp_.c_str());
                std::strcpy(record.string5, "five");
                result = file.SetTimeCode(record);
            }
            file.Dispose();
            _exit(ExitStatusOf(result));
        }
        std::vector<bool> succeeded;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << "a writer crashed";
            succeeded.push_back(WEXITSTATUS(status) == 0);
            (succeeded.back() ? successes : failures) += 1;
        }

        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(path_), resOk);
        ASSERT_EQ(file.Describe(0), resOk);
        std::vector<uint8_t> item;
        if (succeeded[0]) {
            ASSERT_EQ(file.GetMetadata(kName, item), resOk) << "INAM was set, then lost";
            EXPECT_EQ(std::string(item.begin(), item.end()).find(name_), 0u);
        }
        if (succeeded[1]) {
            ASSERT_EQ(file.GetMetadata(kArtist, item), resOk) << "IART was set, then lost";
            EXPECT_EQ(std::string(item.begin(), item.end()).find(artist_), 0u);
        }
        if (succeeded[2]) {
            TimeCodeRecord record{};
            ASSERT_EQ(file.GetTimeCode(record), resOk);
            EXPECT_STREQ(record.string1, stamp_.c_str()) << "the time code was set, then lost";
        }
        file.Dispose();
        ASSERT_NO_FATAL_FAILURE(ExpectAudioUnchanged());
        if (HasFailure()) break;
    }
    RecordProperty("successes", successes);
    RecordProperty("failures", failures);
    EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace wave_test
