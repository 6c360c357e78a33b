// SetEndOfFile at the handle's position, and byte-range locks between
// handles of one process and of two.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ReadPosix;
using win32_test::ScratchDir;
using win32_test::WritePosix;

// Checks, on a file of ten known bytes, that SetEndOfFile cuts or extends at the handle's own
// position, and that byte-range locks keep other handles out, within one process and across a
// fork. The file is written and read back by path, apart from the handle under test, so the result
// on disk is judged independently. The lock tests inherit this setup but open two handles at once,
// and name their ranges by a 64-bit offset split into an OVERLAPPED.
class FileEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(WritePosix(dir_.File("f"), "abcdefghij"));
    }
    ScratchDir dir_;
};

TEST_F(FileEndTest, CutsOrExtendsAtTheHandlesPosition) {
    struct Case {
        LONG position;
        std::string after;
    };
    // The cases run in order on one handle and build on each other: 4 cuts ten bytes to "abcd", 0
    // empties the file, and 3 extends the empty file, so the bytes come back as zeros and not as
    // the old "abc". The length 3 is spelled out because a std::string built from the bare literal
    // would stop at its first zero and be empty.
    const Case cases[] = {{4, "abcd"}, {0, ""}, {3, std::string("\0\0\0", 3)}};
    Handle file = OpenFile(dir_.Wide("f"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_TRUE(file.valid());
    for (const Case& c : cases) {
        ASSERT_NE(SetFilePointer(file.get(), c.position, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        ASSERT_TRUE(SetEndOfFile(file.get())) << c.position;
        EXPECT_EQ(ReadPosix(dir_.File("f")), c.after) << c.position;
        EXPECT_EQ(GetFileSize(file.get(), nullptr), DWORD(c.position));
        // The position stays where it was set.
        EXPECT_EQ(SetFilePointer(file.get(), 0, nullptr, FILE_CURRENT), DWORD(c.position));
    }
}

TEST_F(FileEndTest, NeedsWriteAccessAndAnOpenHandle) {
    Handle reader = OpenFile(dir_.Wide("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(reader.valid());
    // A fresh handle stands at position 0, so a call let through here would empty the file, which
    // the last check would show.
    EXPECT_FALSE(SetEndOfFile(reader.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReadPosix(dir_.File("f")), "abcdefghij");
}

// Splits the offset into its 32-bit halves: 1 << 40 gives Offset 0 and OffsetHigh 256. The other
// fields stay zero, so no event is attached.
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = DWORD(offset);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
}

class RangeLockTest : public FileEndTest {
protected:
    // Both sharing flags are needed, or the second open would fail with a sharing violation before
    // any lock is tried.
    Handle Open() {
        return OpenFile(dir_.Wide("f"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        OPEN_EXISTING);
    }
};

TEST_F(RangeLockTest, ConflictsFollowTheKindAndTheRange) {
    struct Case {
        const char* name;
        bool firstExclusive;
        uint64_t firstAt, firstBytes;
        bool secondExclusive;
        uint64_t secondAt, secondBytes;
        bool conflict;
    };
    // A conflict needs a common byte and at least one exclusive lock. Twelve bytes from 0 cover 0
    // to 11, so a range starting at 11 overlaps in one byte, while one starting at 12 only
    // touches. The last row locks bytes far beyond the ten in the file.
    const Case cases[] = {
        {"exclusive, same range", true, 0, 12, true, 0, 12, true},
        {"exclusive against shared", true, 0, 12, false, 4, 1, true},
        {"shared against exclusive", false, 0, 12, true, 11, 4, true},
        {"two shared", false, 0, 12, false, 0, 12, false},
        {"ranges side by side", true, 0, 12, true, 12, 8, false},
        {"past the end of the file", true, uint64_t(1) << 40, 1, true, uint64_t(1) << 40, 1, true},
    };
    for (const Case& c : cases) {
        Handle first = Open();
        Handle second = Open();
        ASSERT_TRUE(first.valid() && second.valid());
        OVERLAPPED a = At(c.firstAt);
        OVERLAPPED b = At(c.secondAt);
        ASSERT_TRUE(LockFileEx(first.get(), c.firstExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0,
                               DWORD(c.firstBytes), 0, &a))
            << c.name;
        // Failing at once is essential: the first lock is held by this same thread, so a waiting
        // call would never return.
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (c.secondExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        const BOOL took = LockFileEx(second.get(), flags, 0, DWORD(c.secondBytes), 0, &b);
        EXPECT_EQ(took == FALSE, c.conflict) << c.name;
        if (!took) {
            EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << c.name;
        }
        // The same handle cannot lock its own exclusive range twice either.
        if (c.firstExclusive) {
            OVERLAPPED again = At(c.firstAt);
            EXPECT_FALSE(LockFileEx(first.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                    DWORD(c.firstBytes), 0, &again))
                << c.name;
        }
        // Unlocked, the range is free for the other handle.
        ASSERT_TRUE(UnlockFileEx(first.get(), 0, DWORD(c.firstBytes), 0, &a)) << c.name;
        // A granted second lock is dropped too, so the exclusive request below starts with no lock
        // left on the file.
        if (took) {
            ASSERT_TRUE(UnlockFileEx(second.get(), 0, DWORD(c.secondBytes), 0, &b)) << c.name;
        }
        OVERLAPPED again = At(c.firstAt);
        EXPECT_TRUE(LockFileEx(second.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                               DWORD(c.firstBytes), 0, &again))
            << c.name;
    }
}

TEST_F(RangeLockTest, UnlockNeedsTheRangeAsLockedAndClosingReleases) {
    Handle first = Open();
    Handle second = Open();
    OVERLAPPED a = At(0);
    ASSERT_TRUE(LockFileEx(first.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 12, 0, &a));
    // Bytes 0 to 3 lie inside the locked range, but a part of a lock cannot be released.
    EXPECT_FALSE(UnlockFileEx(first.get(), 0, 4, 0, &a));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // The range matches here, but the lock belongs to the handle that took it.
    EXPECT_FALSE(UnlockFileEx(second.get(), 0, 12, 0, &a));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // A length of zero is refused as a bad argument.
    EXPECT_FALSE(LockFileEx(first.get(), 0, 0, 0, 0, &a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LockFileEx(first.get(), 0, 0, 1, 0, nullptr));
    // Both unlocks above failed, so bytes 0 to 11 are still locked and closing the handle is what
    // frees them.
    first.reset();
    OVERLAPPED b = At(0);
    EXPECT_TRUE(LockFileEx(second.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 12, 0, &b));
}

// A lock held in another process blocks this one until that process lets go.
TEST_F(RangeLockTest, HoldsAgainstAnotherProcess) {
    // One pipe carries the child's report that it has the lock, the other the parent's signal to
    // let go. Both must exist before the fork so that each process gets the ends it needs.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, so that handle and lock belong to the child alone.
        Handle mine = Open();
        OVERLAPPED a = At(0);
        // The outcome travels as one byte because a failed assertion in the child would not reach
        // the parent's test result.
        const char ok = LockFileEx(mine.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 12, 0, &a) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // The read below blocks until the parent writes, which keeps the lock held in the
        // meantime.
        char go = 0;
        (void)!read(release[0], &go, 1);
        // Leaves without running destructors, so the child does not tear down the fixture it
        // shares with the parent or go on into further tests.
        _exit(0);
    }
    char ok = 0;
    // Waits until the child has tried its lock; without this the attempt below could come first
    // and succeed.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    Handle mine = Open();
    // Byte 4 lies within the child's range of 0 to 11.
    OVERLAPPED a = At(4);
    EXPECT_FALSE(LockFileEx(mine.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &a));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    ASSERT_EQ(write(release[1], "g", 1), 1);
    // Waits for the child to let go (at its exit) and then takes the range.
    EXPECT_TRUE(LockFileEx(mine.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &a));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
