// Moving files: replacing or not, what is missing, and open handles that do
// or do not share delete access at either name.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::Exists;
using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ReadPosix;
using win32_test::ScratchDir;
using win32_test::WritePosix;

// Moves a file called "from", holding "new", to various targets and checks the result, the error
// code and what is left at both names. The contents tell the files apart: "old" at the target
// means it survived, "new" that it was replaced. The last test repeats the move while a handle is
// open on one of the two files.
class FileMoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(WritePosix(dir_.File("from"), "new"));
    }
    BOOL Move(const char* to, DWORD flags) {
        return MoveFileExW(dir_.Wide("from").c_str(), dir_.Wide(to).c_str(), flags);
    }
    ScratchDir dir_;
};

TEST_F(FileMoveTest, MovesAndReplacesOnlyWhenAsked) {
    ASSERT_TRUE(WritePosix(dir_.File("to"), "old"));
    SetLastError(0);
    EXPECT_FALSE(Move("to", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadPosix(dir_.File("to")), "old");
    EXPECT_TRUE(Exists(dir_.File("from")));

    ASSERT_TRUE(Move("to", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadPosix(dir_.File("to")), "new");
    EXPECT_FALSE(Exists(dir_.File("from")));

    // The move above took the source away, so it is written again; a free target name then needs
    // no flag.
    ASSERT_TRUE(WritePosix(dir_.File("from"), "fresh"));
    ASSERT_TRUE(Move("fresh-name", 0));
    EXPECT_EQ(ReadPosix(dir_.File("fresh-name")), "fresh");
}

TEST_F(FileMoveTest, ReportsWhatIsMissingOrWrong) {
    ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
    // A missing last component and a missing directory before it give different errors. A
    // directory cannot be replaced even when replacing is asked for, and an unknown flag is
    // refused outright.
    struct {
        const char* from;
        const char* to;
        DWORD flags;
        DWORD error;
    } cases[] = {{"missing", "to", 0, ERROR_FILE_NOT_FOUND},
                 {"nowhere/missing", "to", 0, ERROR_PATH_NOT_FOUND},
                 {"from", "nowhere/to", MOVEFILE_REPLACE_EXISTING, ERROR_PATH_NOT_FOUND},
                 {"from", "sub", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
                 {"from", "to", 0x100, ERROR_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        SetLastError(0);
        EXPECT_FALSE(MoveFileExW(dir_.Wide(c.from).c_str(), dir_.Wide(c.to).c_str(), c.flags));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // One check covers the whole table: no failed move may have touched the source.
    EXPECT_EQ(ReadPosix(dir_.File("from")), "new");
}

// A handle that does not share delete access holds its file's name: the
// file can be neither moved away nor replaced.
TEST_F(FileMoveTest, AnOpenHandleWithoutDeleteSharingRefusesTheMove) {
    ASSERT_TRUE(WritePosix(dir_.File("to"), "old"));
    // The order matters: refused moves leave both files for the next case, while the successful
    // one uses up "from" and so comes last.
    struct {
        const char* held;
        DWORD share;
        bool moves;
    } cases[] = {{"from", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
                 {"to", FILE_SHARE_READ, false},
                 {"to", FILE_SHARE_READ | FILE_SHARE_DELETE, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " held");
        // Closes at the end of each round, so a case meets only its own handle.
        Handle held = OpenFile(dir_.Wide(c.held), GENERIC_READ, c.share, OPEN_EXISTING);
        ASSERT_TRUE(held.valid());
        SetLastError(0);
        // BOOL is an integer in which any nonzero value means success, hence the comparison with
        // FALSE.
        EXPECT_EQ(Move("to", MOVEFILE_REPLACE_EXISTING) != FALSE, c.moves);
        if (!c.moves) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            EXPECT_EQ(ReadPosix(dir_.File("to")), "old");
        }
    }
    EXPECT_EQ(ReadPosix(dir_.File("to")), "new");
}

}  // namespace
