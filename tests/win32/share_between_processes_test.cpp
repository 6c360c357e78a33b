// Share modes between processes: a handle held by another process refuses an
// open, a delete or a move exactly as a handle of this process would, and
// refuses nothing once that process has ended, however it ended.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "share_cases.h"
#include "win32/kernel.h"

namespace {

using win32_test::Exists;
using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ScratchDir;
using win32_test::WritePosix;

using win32_test::kRead;
using win32_test::kReadWrite;
using win32_test::kShareAll;
using win32_test::kShareRW;
using win32_test::ShareCase;

// A child process that opens the file as asked, reports the open on a pipe
// and holds the handle until it is told to go or is killed.
class Holder {
public:
    Holder(const std::u16string& path, DWORD access, DWORD share) {
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            const char opened = file != INVALID_HANDLE_VALUE ? 'y' : 'n';
            if (write(ready[1], &opened, 1) != 1) _exit(2);
            char byte;
            (void)!read(go[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char opened = 'n';
        held_ = read(ready[0], &opened, 1) == 1 && opened == 'y';
        close(ready[0]);
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool held() const { return held_; }
    void Release() {
        if (go_ >= 0) close(go_);
        go_ = -1;
        Reap();
    }
    void Kill() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        Release();
    }

private:
    void Reap() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_ = false;
};

class ShareBetweenProcessesTest : public ::testing::TestWithParam<ShareCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    }
    ScratchDir dir_;
};

// The open meets the other handle in another process, then in this one:
// the same answer both times.
TEST_P(ShareBetweenProcessesTest, AnotherProcesssHandleRefusesWhatThisProcesssWould) {
    const ShareCase& c = GetParam();
    const std::u16string path = dir_.Wide("f");
    {
        Holder other(path, c.heldAccess, c.heldShare);
        ASSERT_TRUE(other.held());
        SetLastError(0);
        Handle tried = OpenFile(path, c.access, c.share, OPEN_EXISTING);
        EXPECT_EQ(tried.valid(), c.opens) << "across processes";
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    Handle held = OpenFile(path, c.heldAccess, c.heldShare, OPEN_EXISTING);
    ASSERT_TRUE(held.valid());
    Handle tried = OpenFile(path, c.access, c.share, OPEN_EXISTING);
    EXPECT_EQ(tried.valid(), c.opens) << "in one process";
}

INSTANTIATE_TEST_SUITE_P(Modes, ShareBetweenProcessesTest, ::testing::ValuesIn(win32_test::kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ShareBetweenProcessesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
        ASSERT_TRUE(WritePosix(dir_.File("other"), "new"));
    }
    ScratchDir dir_;
};

// Another process's handle that does not share delete access keeps the
// file's name: no delete, no move away, no replacement.
TEST_F(ShareBetweenProcessesFileTest, AHandleWithoutDeleteSharingKeepsTheName) {
    const std::u16string path = dir_.Wide("f");
    {
        Holder other(path, kRead, kShareRW);
        ASSERT_TRUE(other.held());
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(MoveFileExW(path.c_str(), dir_.Wide("moved").c_str(), 0));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(MoveFileExW(dir_.Wide("other").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(Exists(dir_.File("f")));
    }
    {
        Holder other(path, kRead, kShareAll);
        ASSERT_TRUE(other.held());
        EXPECT_TRUE(MoveFileExW(dir_.Wide("other").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
}

// A process killed while it holds the file leaves nothing that refuses.
TEST_F(ShareBetweenProcessesFileTest, AKilledHolderRefusesNothing) {
    const std::u16string path = dir_.Wide("f");
    Holder other(path, kReadWrite, 0);
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(OpenFile(path, kRead, kShareAll, OPEN_EXISTING).valid());
    other.Kill();
    EXPECT_TRUE(OpenFile(path, kReadWrite, 0, OPEN_EXISTING).valid());
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// Two processes open the file for writing without sharing it, over and over
// at once: never both at the same time. Each holder appends its mark while
// it holds the file; the file ends with every admitted mark whole.
TEST_F(ShareBetweenProcessesFileTest, TwoExclusiveWritersNeverHoldTheFileAtOnce) {
    const std::u16string path = dir_.Wide("f");
    ASSERT_TRUE(WritePosix(dir_.File("f"), ""));
    constexpr int kRounds = 300;
    const auto writer = [&](char mark) {
        int admitted = 0;
        for (int i = 0; i < kRounds; ++i) {
            HANDLE file = CreateFileW(path.c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() != ERROR_SHARING_VIOLATION) _exit(3);
                continue;
            }
            // Read, then append: a second holder at once would lose a mark.
            char bytes[4096];
            DWORD got = 0;
            if (!ReadFile(file, bytes, sizeof bytes, &got, nullptr)) _exit(4);
            const char twice[2] = {mark, mark};
            DWORD put = 0;
            if (!WriteFile(file, twice, 1, &put, nullptr)) _exit(5);
            usleep(50);
            if (!WriteFile(file, twice + 1, 1, &put, nullptr)) _exit(5);
            CloseHandle(file);
            ++admitted;
        }
        return admitted;
    };
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int admitted = writer('b');
        (void)!write(channel[1], &admitted, sizeof admitted);
        _exit(0);
    }
    const int mine = writer('a');
    int theirs = 0;
    ASSERT_EQ(read(channel[0], &theirs, sizeof theirs), ssize_t(sizeof theirs));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    const std::string contents = win32_test::ReadPosix(dir_.File("f"));
    EXPECT_EQ(contents.size(), std::size_t(2 * (mine + theirs)));
    for (std::size_t i = 0; i + 1 < contents.size(); i += 2) {
        ASSERT_EQ(contents[i], contents[i + 1]) << "two writers at once at byte " << i;
    }
    EXPECT_GT(mine + theirs, 0);
}

}  // namespace
