// A file taking another's place with that file's permissions, and the
// owner-only permissions of a temporary file until it has a place.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::Exists;
using win32_test::ReadPosix;
using win32_test::ScratchDir;
using win32_test::WritePosix;

// Checks how permission bits change when a temporary copy, made through Win32-style calls, is
// marked normal or takes another file's place. Each test creates its copy in the fixture's scratch
// directory, acts on it by wide path, then reads the outcome back through POSIX paths, with stat
// supplying the mode.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    // A failed stat yields mode_t(-1), which no value masked with 07777 can equal, so a missing
    // file fails the comparisons.
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

mode_t Umask() {
    // umask reports the old mask only by setting a new one, so the second call must put it back.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    // A new temporary file holding text, as a writer creates its copy.
    void CreateTemporary(const char* name, const std::string& text) {
        // CREATE_NEW refuses an existing name, so a test can reuse a name only once the earlier
        // copy has been moved away.
        HANDLE file = CreateFileW(dir_.Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr));
        CloseHandle(file);
    }
    ScratchDir dir_;
};

TEST_F(FileReplaceTest, ATemporaryFileIsItsOwnersAloneUntilItsAttributesAreNormal) {
    CreateTemporary("copy", "new");
    EXPECT_EQ(ModeOf(dir_.File("copy")), 0600u);
    ASSERT_TRUE(SetFileAttributesW(dir_.Wide("copy").c_str(), FILE_ATTRIBUTE_NORMAL));
    // With a umask of 022 this expects 0644.
    EXPECT_EQ(ModeOf(dir_.File("copy")), 0666u & ~Umask());
    SetLastError(0);
    EXPECT_FALSE(SetFileAttributesW(dir_.Wide("copy").c_str(), FILE_ATTRIBUTE_TEMPORARY));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileReplaceTest, TheReplacementTakesThePermissionsOfTheFileItReplacesLessSetIdBits) {
    for (const mode_t mode : {mode_t(0600), mode_t(0644), mode_t(04755), mode_t(02750)}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(WritePosix(dir_.File("target"), "old"));
        // chmod ignores the umask, so the target has exactly the listed bits.
        ASSERT_EQ(chmod(dir_.File("target").c_str(), mode), 0);
        CreateTemporary("copy", "new");
        ASSERT_TRUE(ReplaceFileW(dir_.Wide("target").c_str(), dir_.Wide("copy").c_str(), nullptr, 0, nullptr,
                                 nullptr));
        EXPECT_EQ(ReadPosix(dir_.File("target")), "new");
        // The mask drops the set-id bits: 04755 becomes 0755 and 02750 becomes 0750.
        EXPECT_EQ(ModeOf(dir_.File("target")), mode & 0777);
        EXPECT_FALSE(Exists(dir_.File("copy")));
    }
}

TEST_F(FileReplaceTest, NothingToReplaceLeavesTheReplacementAsItWas) {
    CreateTemporary("copy", "new");
    SetLastError(0);
    EXPECT_FALSE(
        ReplaceFileW(dir_.Wide("missing").c_str(), dir_.Wide("copy").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadPosix(dir_.File("copy")), "new");
    EXPECT_EQ(ModeOf(dir_.File("copy")), 0600u);
    EXPECT_FALSE(Exists(dir_.File("missing")));
}

}  // namespace
