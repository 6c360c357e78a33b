// File position and size on a sparse 5 GiB file, where the split 32-bit
// conventions matter: a low part of 0xFFFFFFFF is a real value there.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ScratchDir;

// Moves the position in a 5 GiB file and reads file sizes, checking that 64-bit values survive
// being split into 32-bit halves. The large-file fixture creates the file and keeps one read-only
// handle; its two helpers set and read the position in 64 bits, so a table row can state where it
// starts and where it must end. Sizes are tested on separate files around the 32-bit boundary. The
// last test gives the same calls handles that are not open files.
constexpr int64_t kFiveGiB = int64_t{5} << 30;  // low part 0x40000000, high part 1
constexpr int64_t kUnchanged = -1;              // expected position: where the case started

class LargeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("sparse");
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Extending by truncation writes no data, so on a file system with sparse files the 5 GiB
        // take up hardly any space.
        ASSERT_EQ(::ftruncate(fd, kFiveGiB), 0);
        // These are the only bytes written; they start at 0x13FFFFFFC, which is high part 1 and
        // low part 0x3FFFFFFC.
        ASSERT_EQ(::pwrite(fd, "tail", 4, kFiveGiB - 4), 4);
        ::close(fd);
        file_ = OpenFile(win32_test::Widen(path_), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(file_.valid());
    }

    // A failed assertion here ends only this helper and not the calling test, which then goes on
    // from the old position.
    void MoveTo(int64_t position) {
        LARGE_INTEGER target{};
        target.QuadPart = position;
        ASSERT_TRUE(SetFilePointerEx(file_.get(), target, nullptr, FILE_BEGIN));
    }

    // Moving by zero from the current position reports it without changing it. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    int64_t Position() {
        LARGE_INTEGER zero{};
        LARGE_INTEGER position{};
        EXPECT_TRUE(SetFilePointerEx(file_.get(), zero, &position, FILE_CURRENT));
        return position.QuadPart;
    }

    ScratchDir dir_;
    std::string path_;
    Handle file_;
};

// One SetFilePointer call with the position before and after it. With the high part passed, low
// and high form one signed 64-bit distance; without it, low alone is a signed 32-bit distance.
struct SeekCase {
    const char* name;
    int64_t start;
    LONG low;
    bool withHigh;
    LONG high;
    DWORD method;
    DWORD result;
    DWORD error;
    LONG highAfter;  // the high part afterwards (unchanged on failure)
    int64_t positionAfter;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SetFilePointerTest : public LargeFileTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SetFilePointerTest, FollowsTheSplitConventions) {
    const SeekCase& c = GetParam();
    MoveTo(c.start);
    LONG high = c.high;
    // A result of 0xFFFFFFFF can be a real position, so callers need the error code to decide; the
    // planted value proves that success clears it.
    SetLastError(0xDEAD);
    DWORD result = SetFilePointer(file_.get(), c.low, c.withHigh ? &high : nullptr, c.method);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(GetLastError(), c.error);
    // When no pointer is passed the local keeps its value, so those rows repeat it as the expected
    // one.
    EXPECT_EQ(high, c.highAfter);
    EXPECT_EQ(Position(), c.positionAfter == kUnchanged ? c.start : c.positionAfter);
}

// Low -1 with high 0 is position 0xFFFFFFFF, but without the high part it is a move to -1 and
// fails. Low -10 with high -1 is simply -10, so 0x100000005 becomes 0xFFFFFFFB. Without the high
// part a result above 32 bits is refused: 0xFFFFFFF0 plus 0x20 is 0x100000010, and the end of the
// file does not fit either. One byte before the end is 0x13FFFFFFF, returned as low 0x3FFFFFFF and
// high 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFilePointerTest,
    ::testing::Values(
        SeekCase{"LowPartAllOnesIsARealPosition", 0, -1, true, 0, FILE_BEGIN, 0xFFFFFFFFu, ERROR_SUCCESS, 0,
                 0xFFFFFFFF},
        SeekCase{"WithoutHighTheLowPartIsSigned", 100, -1, false, 0, FILE_BEGIN, INVALID_SET_FILE_POINTER,
                 ERROR_NEGATIVE_SEEK, 0, kUnchanged},
        SeekCase{"HighPartCarriesPast4GiB", 100, 5, true, 1, FILE_BEGIN, 5, ERROR_SUCCESS, 1, 0x100000005},
        SeekCase{"BackwardsAcross4GiB", 0x100000005, -10, true, -1, FILE_CURRENT, 0xFFFFFFFBu, ERROR_SUCCESS,
                 0, 0xFFFFFFFB},
        SeekCase{"BeforeTheStartFromCurrent", 100, -101, false, 0, FILE_CURRENT, INVALID_SET_FILE_POINTER,
                 ERROR_NEGATIVE_SEEK, 0, kUnchanged},
        SeekCase{"BackToTheStart", 100, -100, false, 0, FILE_CURRENT, 0, ERROR_SUCCESS, 0, 0},
        SeekCase{"Past32BitsWithoutHigh", 0xFFFFFFF0, 0x20, false, 0, FILE_CURRENT, INVALID_SET_FILE_POINTER,
                 ERROR_INVALID_PARAMETER, 0, kUnchanged},
        SeekCase{"EndPast32BitsWithoutHigh", 100, 0, false, 0, FILE_END, INVALID_SET_FILE_POINTER,
                 ERROR_INVALID_PARAMETER, 0, kUnchanged},
        SeekCase{"EndWithHigh", 100, 0, true, 0, FILE_END, 0x40000000u, ERROR_SUCCESS, 1, kFiveGiB},
        SeekCase{"LastByteFromEnd", 100, -1, true, -1, FILE_END, 0x3FFFFFFFu, ERROR_SUCCESS, 1, kFiveGiB - 1},
        SeekCase{"NegativeHighFromBegin", 100, 0, true, -1, FILE_BEGIN, INVALID_SET_FILE_POINTER,
                 ERROR_NEGATIVE_SEEK, -1, kUnchanged},
        SeekCase{"PastTheEndIsAllowed", 100, 0, true, 2, FILE_BEGIN, 0, ERROR_SUCCESS, 2, int64_t{8} << 30},
        SeekCase{"UnknownMethod", 100, 0, false, 0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0,
                 kUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

struct SeekExCase {
    const char* name;
    int64_t start;
    int64_t distance;
    DWORD method;
    DWORD error;  // ERROR_SUCCESS when the move succeeds
    int64_t positionAfter;
};

void PrintTo(const SeekExCase& c, std::ostream* os) { *os << c.name; }

class SetFilePointerExTest : public LargeFileTest, public ::testing::WithParamInterface<SeekExCase> {};

TEST_P(SetFilePointerExTest, MovesIn64Bits) {
    const SeekExCase& c = GetParam();
    MoveTo(c.start);
    LARGE_INTEGER distance{};
    distance.QuadPart = c.distance;
    LARGE_INTEGER reported{};
    // A value that no successful move could report, so a failed call can be seen to leave the
    // output alone.
    reported.QuadPart = -7;
    BOOL ok = SetFilePointerEx(file_.get(), distance, &reported, c.method);
    int64_t expected = c.positionAfter == kUnchanged ? c.start : c.positionAfter;
    // Makes another SetFilePointerEx call before the error is read below, so the error of a failed
    // move has to survive a successful one.
    EXPECT_EQ(Position(), expected);
    if (c.error != ERROR_SUCCESS) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(reported.QuadPart, -7);
        return;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(reported.QuadPart, expected);
}

// The start is crossed by one byte: 5 GiB minus (5 GiB + 1) is -1. Adding INT64_MAX to 10 does not
// fit in 64 bits and is reported as a bad parameter, not as a negative seek.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFilePointerExTest,
    ::testing::Values(
        SeekExCase{"Begin", 3, kFiveGiB + 7, FILE_BEGIN, ERROR_SUCCESS, kFiveGiB + 7},
        SeekExCase{"CurrentBackwards", 10, -3, FILE_CURRENT, ERROR_SUCCESS, 7},
        SeekExCase{"EndBackwards", 0, -1, FILE_END, ERROR_SUCCESS, kFiveGiB - 1},
        SeekExCase{"BeforeTheStart", 10, -(kFiveGiB + 1), FILE_END, ERROR_NEGATIVE_SEEK, kUnchanged},
        SeekExCase{"Overflow", 10, INT64_MAX, FILE_CURRENT, ERROR_INVALID_PARAMETER, kUnchanged},
        SeekExCase{"UnknownMethod", 10, 0, 7, ERROR_INVALID_PARAMETER, kUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LargeFileTest, ReadsPast4GiBAtThePositionSet) {
    // High 1 with low 0x3FFFFFFC is four bytes before the end, so the read asks for eight and gets
    // "tail".
    LONG high = 1;
    ASSERT_EQ(SetFilePointer(file_.get(), 0x3FFFFFFC, &high, FILE_BEGIN), 0x3FFFFFFCu);
    char buffer[8] = {};
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(file_.get(), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "tail");
}

TEST_F(LargeFileTest, NullNewPositionIsAllowed) {
    LARGE_INTEGER distance{};
    distance.QuadPart = 12;
    EXPECT_TRUE(SetFilePointerEx(file_.get(), distance, nullptr, FILE_BEGIN));
    EXPECT_EQ(Position(), 12);
}

// The parameter is the file size. A file is made for each value, because the large fixture has one
// fixed size.
class GetFileSizeTest : public ::testing::TestWithParam<int64_t> {};

TEST_P(GetFileSizeTest, SplitsTheSizeIntoLowAndHighParts) {
    const int64_t size = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    int fd = ::open(dir.File("f").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    Handle file = OpenFile(dir.Wide("f"), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(file.valid());

    // Starts out nonzero so that sizes below 4 GiB prove the high part is written as 0.
    DWORD high = 0xDEAD;
    SetLastError(0xDEAD);
    EXPECT_EQ(GetFileSize(file.get(), &high), static_cast<DWORD>(size));
    EXPECT_EQ(high, static_cast<DWORD>(static_cast<uint64_t>(size) >> 32));
    // A low part of 0xFFFFFFFF equals INVALID_FILE_SIZE; the cleared error
    // tells it from a failure.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Without the high pointer the low part is still returned, even for a size that needs both.
    EXPECT_EQ(GetFileSize(file.get(), nullptr), static_cast<DWORD>(size));
}

// 0xFFFFFFFF gives a low part of all ones and high 0, the next size gives low 0 and high 1, and 5
// GiB + 3 gives 0x40000003 and 1.
INSTANTIATE_TEST_SUITE_P(Sizes, GetFileSizeTest,
                         ::testing::Values(int64_t{0}, int64_t{1}, int64_t{0xFFFFFFFF}, int64_t{0x100000000},
                                           kFiveGiB + 3));

TEST(FilePositionHandles, EveryCallRefusesAHandleThatIsNoOpenFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Kept as a raw handle because its value is used again after it has been closed.
    HANDLE closed = CreateFileW(dir.Wide("f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // A live handle of the wrong kind: a completion port has neither position nor size, and must
    // be refused just like a closed file.
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    const HANDLE handles[] = {nullptr, INVALID_HANDLE_VALUE, closed, port.get()};
    for (HANDLE handle : handles) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
        LONG high = 0;
        // Cleared before each call, so an error left by the previous one cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(SetFilePointer(handle, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(GetFileSize(handle, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        char byte = 0;
        DWORD count = 0;
        SetLastError(0);
        EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(WriteFile(handle, &byte, 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

}  // namespace
