// Opening files: dispositions, paths, share modes among handles, deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "share_cases.h"
#include "win32/kernel.h"

namespace {

using win32_test::Exists;
using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ReadPosix;
using win32_test::ScratchDir;
using win32_test::WritePosix;

using win32_test::kRead;
using win32_test::kReadWrite;
using win32_test::kShareRW;
using win32_test::kWrite;
using win32_test::ShareCase;

// Opens, reads, writes and deletes files through the Win32 calls and checks the outcome against
// what the directory really holds. The fixture supplies just a scratch directory, so tests create
// the files they need. Table-driven suites cover dispositions, open errors, share modes and
// deletion, with one row giving both the call and its expected result. Many tests depend on when a
// handle is closed, because an open handle takes part in the sharing check of later opens and
// deletes.
class FileOpenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    ScratchDir dir_;
};

// One disposition tried on a file that holds "abc" or does not exist. The error is compared after
// successful opens too, since some of them report that the file was already there.
struct DispositionCase {
    const char* name;
    DWORD disposition;
    bool fileExists;
    bool opens;
    DWORD error;           // GetLastError after the call
    const char* contents;  // afterwards; "<missing>" when there is no file
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name instead
// of the raw bytes of the struct, so it must stay in the same namespace as the type.
void PrintTo(const DispositionCase& c, std::ostream* os) { *os << c.name; }

class DispositionTest : public FileOpenTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(DispositionTest, CreatesTruncatesOrRefusesAsTheDispositionSays) {
    const DispositionCase& c = GetParam();
    if (c.fileExists) {
        ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    }
    // The planted value proves that a successful open sets the error as well: CREATE_NEW on a
    // missing file must turn it into ERROR_SUCCESS.
    SetLastError(0xDEAD);
    Handle file = OpenFile(dir_.Wide("f"), kReadWrite, 0, c.disposition);
    EXPECT_EQ(file.valid(), c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    // The error has been read by now, so closing cannot disturb it, and the contents are then
    // checked with no handle open.
    file.reset();
    EXPECT_EQ(ReadPosix(dir_.File("f")), c.contents);
}

// With the file present, CREATE_NEW fails with ERROR_FILE_EXISTS, while CREATE_ALWAYS and
// OPEN_ALWAYS succeed and still leave ERROR_ALREADY_EXISTS. TRUNCATE_EXISTING empties the file
// too, but reports plain success. The closing lambda makes each row's name part of the test name,
// so names must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, DispositionTest,
    ::testing::Values(
        DispositionCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "abc"},
        DispositionCase{"CreateNewMissing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        DispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        DispositionCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        DispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS, "abc"},
        DispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                        "<missing>"},
        DispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "abc"},
        DispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        DispositionCase{"TruncateExistingExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        DispositionCase{"TruncateExistingMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                        "<missing>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenErrorCase {
    const char* name;
    // Held as UTF-16 because some rows contain unpaired surrogates, which valid UTF-8 cannot
    // express.
    std::u16string relativePath;  // under the scratch directory
    DWORD access;
    DWORD disposition;
    DWORD error;
};

void PrintTo(const OpenErrorCase& c, std::ostream* os) { *os << c.name; }

class OpenErrorTest : public FileOpenTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(OpenErrorTest, FailsWithThePlatformError) {
    const OpenErrorCase& c = GetParam();
    // The file and the directory are made for each row, whether it uses them or not, so a row only
    // has to name its path.
    ASSERT_TRUE(WritePosix(dir_.File("plain"), "x"));
    ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
    std::u16string path = win32_test::Widen(dir_.path() + "/") + c.relativePath;
    SetLastError(0);
    // Calls the API directly so that the returned value itself can be compared with
    // INVALID_HANDLE_VALUE.
    HANDLE file =
        CreateFileW(path.c_str(), c.access, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
}

// Using a file as a directory counts as a missing path, not a missing file. Dispositions 0 and 6
// lie just outside the valid range of 1 to 5, and truncating needs write access, which kRead
// lacks. The surrogate rows use D800 and DC00, which fall outside the DC80 to DCFF range that
// stands for single bytes, so those names are refused even though CREATE_ALWAYS would otherwise
// make the file.
INSTANTIATE_TEST_SUITE_P(
    Errors, OpenErrorTest,
    ::testing::Values(
        OpenErrorCase{"MissingDirectory", u"nowhere/f", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        OpenErrorCase{"CreateInMissingDirectory", u"nowhere/f", kWrite, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        OpenErrorCase{"FileAsDirectory", u"plain/f", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        OpenErrorCase{"DirectoryForReading", u"sub", kRead, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        OpenErrorCase{"DirectoryForWriting", u"sub", kWrite, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        OpenErrorCase{"DispositionZero", u"plain", kRead, 0, ERROR_INVALID_PARAMETER},
        OpenErrorCase{"DispositionSix", u"plain", kRead, 6, ERROR_INVALID_PARAMETER},
        OpenErrorCase{"TruncateWithoutWrite", u"plain", kRead, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        OpenErrorCase{"LoneHighSurrogate", u"a\xD800", kWrite, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
        OpenErrorCase{"LoneLowSurrogate", u"a\xDC00z", kWrite, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
        OpenErrorCase{"SwappedSurrogates", u"\xDC00\xD800", kWrite, CREATE_ALWAYS, ERROR_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOpenTest, EmptyAndNullPathsAreRefused) {
    // An empty string is a path that leads nowhere and a null pointer a bad argument, so the two
    // errors differ.
    EXPECT_EQ(CreateFileW(u"", kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CreateFileW(nullptr, kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileOpenTest, Utf16NamesReachTheFileSystemAsTheirBytes) {
    struct Case {
        const char* what;
        std::u16string name;
        // The name expected on disk, byte for byte.
        std::string bytes;
    };
    const Case cases[] = {
        // e acute (two UTF-8 bytes), a CJK character (three) and a character
        // outside the BMP written as a surrogate pair (four).
        {"UTF-8", u"caf\u00E9-\u97F3-\U0001F3B5.wav", "caf\xC3\xA9-\xE9\x9F\xB3-\xF0\x9F\x8E\xB5.wav"},
        // Lone surrogates from DC80 to DCFF are the bytes of a name that is
        // not UTF-8: "caf\xE9.wav" in Latin-1, and every byte value that
        // cannot start UTF-8.
        {"not UTF-8", u"caf\xDCE9-\xDC80\xDCFF.wav", "caf\xE9-\x80\xFF.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CREATE_NEW makes the row fail if a file of that name is already there, so the check
        // below sees a file made by this call.
        Handle file = OpenFile(win32_test::Widen(dir_.path() + "/") + c.name, kWrite, 0, CREATE_NEW);
        ASSERT_TRUE(file.valid());
        // The handle shares nothing, so the delete below would fail with a sharing violation while
        // it is open.
        file.reset();
        EXPECT_TRUE(Exists(dir_.File(c.bytes)));
        // Deleting by the same UTF-16 name shows that both calls map it to the same bytes.
        EXPECT_TRUE(DeleteFileW((win32_test::Widen(dir_.path() + "/") + c.name).c_str()));
        EXPECT_FALSE(Exists(dir_.File(c.bytes)));
    }
}

TEST_F(FileOpenTest, SynchronousTransfersMoveTheFilePosition) {
    Handle file = OpenFile(dir_.Wide("f"), kReadWrite, 0, CREATE_NEW);
    ASSERT_TRUE(file.valid());
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file.get(), "hello ", 6, &count, nullptr));
    EXPECT_EQ(count, 6u);
    ASSERT_TRUE(WriteFile(file.get(), "world", 5, &count, nullptr));
    EXPECT_EQ(ReadPosix(dir_.File("f")), "hello world");

    // Reading four bytes from 2 gives "llo " and leaves the position at 6; the next read asks for
    // 16 and gets the five that remain.
    ASSERT_EQ(SetFilePointer(file.get(), 2, nullptr, FILE_BEGIN), 2u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file.get(), buffer, 4, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "llo ");
    ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "world");
    // At the end a read succeeds with nothing read.
    count = 99;
    // The 99 put into the count shows that the zero comes from the call.
    EXPECT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u);
}

TEST_F(FileOpenTest, OverlappedOnSynchronousHandleTransfersAtItsOffsetAndMovesThePosition) {
    ASSERT_TRUE(WritePosix(dir_.File("f"), "0123456789"));
    Handle file = OpenFile(dir_.Wide("f"), kRead, 0, OPEN_EXISTING);
    ASSERT_TRUE(file.valid());
    OVERLAPPED at{};
    // The handle still stands at 0, so "678" can only come from this offset.
    at.Offset = 6;
    char buffer[3] = {};
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(file.get(), buffer, 3, &count, &at));
    EXPECT_EQ(std::string(buffer, count), "678");
    // The structure receives the number of bytes transferred as well.
    EXPECT_EQ(at.InternalHigh, 3u);
    // The read above ended at 9, and this one carries on there: it asks for three bytes and finds
    // the single one left.
    ASSERT_TRUE(ReadFile(file.get(), buffer, 3, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "9");
}

TEST_F(FileOpenTest, TransfersNeedTheHandlesAccess) {
    ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    char buffer[3] = {};
    // Starts at a nonzero value so that the zero checked below proves the refused write reset it.
    DWORD count = 7;
    Handle reader = OpenFile(dir_.Wide("f"), kRead, kShareRW, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(reader.get(), "xyz", 3, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    Handle writer = OpenFile(dir_.Wide("f"), kWrite, kShareRW, OPEN_EXISTING);
    ASSERT_TRUE(writer.valid());
    EXPECT_FALSE(ReadFile(writer.get(), buffer, 3, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadPosix(dir_.File("f")), "abc");

    // CREATE_ALWAYS empties the file even for a handle that may only read,
    // and that handle still may not write.
    reader.reset();
    // The next open shares nothing, so either of the earlier handles would make it fail with a
    // sharing violation.
    writer.reset();
    Handle truncated = OpenFile(dir_.Wide("f"), kRead, 0, CREATE_ALWAYS);
    ASSERT_TRUE(truncated.valid());
    EXPECT_EQ(ReadPosix(dir_.File("f")), "");
    // Creating the file anew does not widen the access that was asked for.
    EXPECT_FALSE(WriteFile(truncated.get(), "xyz", 3, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Two opens of one file are compatible only if each one's share mode permits the other's access,
// so a row gives access and share mode for both sides.
class ShareModeTest : public FileOpenTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModeTest, SecondOpenConflictsInEitherDirection) {
    const ShareCase& c = GetParam();
    ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    // Stays open during the second attempt; its access and share mode are what that attempt is
    // checked against.
    Handle first = OpenFile(dir_.Wide("f"), c.heldAccess, c.heldShare, OPEN_EXISTING);
    ASSERT_TRUE(first.valid());
    Handle second = OpenFile(dir_.Wide("f"), c.access, c.share, OPEN_EXISTING);
    EXPECT_EQ(second.valid(), c.opens);
    if (!c.opens) {
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // Once the first handle is gone nothing is in the way.
        first.reset();
        // The same request now succeeds, so the held handle was the cause and not the request
        // itself. The temporary handle closes at the end of the statement.
        EXPECT_TRUE(OpenFile(dir_.Wide("f"), c.access, c.share, OPEN_EXISTING).valid());
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ShareModeTest, ::testing::ValuesIn(win32_test::kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOpenTest, SharingViolationLeavesTheFileAlone) {
    ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    Handle reader = OpenFile(dir_.Wide("f"), kRead, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(reader.valid());
    // Both dispositions would empty the file, so the sharing check has to come before any
    // truncation. The "abc" read back at the end shows that it does.
    EXPECT_FALSE(OpenFile(dir_.Wide("f"), kWrite, kShareRW, CREATE_ALWAYS).valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(OpenFile(dir_.Wide("f"), kWrite, kShareRW, TRUNCATE_EXISTING).valid());
    EXPECT_EQ(ReadPosix(dir_.File("f")), "abc");
}

TEST_F(FileOpenTest, SharingFollowsTheFileNotItsName) {
    ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    // A hard link gives the same file a second name. Sharing tracked by path would miss the
    // conflict, since "alias" itself was never opened.
    ASSERT_EQ(::link(dir_.File("f").c_str(), dir_.File("alias").c_str()), 0);
    Handle writer = OpenFile(dir_.Wide("f"), kWrite, 0, OPEN_EXISTING);
    ASSERT_TRUE(writer.valid());
    EXPECT_FALSE(OpenFile(dir_.Wide("alias"), kRead, kShareRW, OPEN_EXISTING).valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

struct DeleteCase {
    const char* name;
    bool open;    // a handle is open while deleting
    DWORD share;  // its share mode
    bool deletes;
    // Compared only when the deletion is refused; the test returns before that check otherwise.
    DWORD error;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteTest : public FileOpenTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, DeletesUnlessAnOpenHandleRefusesDeleteSharing) {
    const DeleteCase& c = GetParam();
    ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    // Stays empty in the row that deletes with no handle open.
    Handle file;
    if (c.open) file = OpenFile(dir_.Wide("f"), kRead, c.share, OPEN_EXISTING);
    SetLastError(0);
    EXPECT_EQ(DeleteFileW(dir_.Wide("f").c_str()) != FALSE, c.deletes);
    // A successful delete removes the name at once, even in the row where a handle is still open.
    EXPECT_EQ(Exists(dir_.File("f")), !c.deletes);
    if (c.deletes) return;
    EXPECT_EQ(GetLastError(), c.error);
    // With the only handle closed, the delete that was just refused must succeed.
    file.reset();
    EXPECT_TRUE(DeleteFileW(dir_.Wide("f").c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, DeleteTest,
    ::testing::Values(DeleteCase{"NoHandle", false, 0, true, ERROR_SUCCESS},
                      DeleteCase{"HandleSharingReadWrite", true, kShareRW, false, ERROR_SHARING_VIOLATION},
                      DeleteCase{"HandleSharingDelete", true, FILE_SHARE_READ | FILE_SHARE_DELETE, true,
                                 ERROR_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOpenTest, DeletedFileStaysReadableThroughAHandleSharingDelete) {
    ASSERT_TRUE(WritePosix(dir_.File("f"), "abc"));
    Handle file = OpenFile(dir_.Wide("f"), kRead, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    ASSERT_TRUE(DeleteFileW(dir_.Wide("f").c_str()));
    char buffer[3] = {};
    DWORD count = 0;
    // The name is already gone from the directory, but the handle still reaches the data.
    ASSERT_TRUE(ReadFile(file.get(), buffer, 3, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "abc");
}

TEST_F(FileOpenTest, DeleteReportsWhatIsMissing) {
    ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
    // As with opening, a missing file and a missing directory on the way to it are told apart; a
    // directory is refused as a target.
    struct {
        const char* name;
        DWORD error;
    } cases[] = {{"missing", ERROR_FILE_NOT_FOUND},
                 {"nowhere/missing", ERROR_PATH_NOT_FOUND},
                 {"sub", ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(dir_.Wide(c.name).c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(Exists(dir_.File("sub")));
}

}  // namespace
