// Unbuffered handles: direct I/O where the file system takes it, ordinary I/O
// where it refuses, and the alignment rules either way.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/fault_injection.h"
#include "win32/kernel.h"

namespace {

using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ReadPosix;
using win32_test::ScratchDir;
using win32_test::WritePosix;

constexpr DWORD kAlign = kUnbufferedAlignment;
// Three whole blocks and a partial fourth.
constexpr DWORD kFileSize = 3 * kAlign + 100;

// Multiplying by 7 alone repeats every 256 bytes, so blocks sized in multiples of that would look
// alike. Adding the block number i / kAlign shifts each block's values by one, so data read from
// the wrong block fails the comparison.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / kAlign) & 0xFF);
    return bytes;
}

// Asked of the file system directly, without the code under test.
bool FileSystemTakesDirectIo(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool IsTmpfs(const std::string& dir) {
    struct statfs info {};
    // The type is examined only once statfs has succeeded, so a failed query counts as not tmpfs.
    return ::statfs(dir.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// Owns memory that starts on a kAlign boundary. The size has to be a multiple of kAlign, as
// std::aligned_alloc expects, and the memory goes back through std::free because delete would not
// match that allocation.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(kAlign, size)), &std::free) {}
    std::unique_ptr<uint8_t, decltype(&std::free)> bytes;
};

struct ReadCase {
    const char* name;
    DWORD offset;
    DWORD length;
    DWORD bufferShift;  // bytes past an aligned address
    bool succeeds;
    DWORD count;  // bytes read when it succeeds
};

// Offset, length and buffer address must each be a multiple of kAlign, but the file's end need not
// be: FinalPartialBlock asks for a whole block at 3 * kAlign and gets the 100 bytes left. Each
// failing row breaks just one of the three rules. Both read tests walk this table, and their
// buffers must hold its longest read, 4 * kAlign.
constexpr ReadCase kReadCases[] = {
    {"FirstBlock", 0, kAlign, 0, true, kAlign},
    {"TwoBlocksFromTheSecond", kAlign, 2 * kAlign, 0, true, 2 * kAlign},
    {"FinalPartialBlock", 3 * kAlign, kAlign, 0, true, 100},
    {"WholeFileInOneRead", 0, 4 * kAlign, 0, true, kFileSize},
    {"PastTheEnd", 4 * kAlign, kAlign, 0, true, 0},
    {"UnalignedOffset", 100, kAlign, 0, false, 0},
    {"SectorButNotBlockOffset", 512, kAlign, 0, false, 0},
    {"UnalignedLength", 0, kAlign - 96, 0, false, 0},
    {"UnalignedBuffer", 0, kAlign, 512, false, 0},
};

std::vector<std::string> Directories() { return {"/tmp", "/var/tmp", "/dev/shm", WAVE_TEST_BIN_DIR}; }

// (directory, whether direct I/O is refused by the test hook)
class UnbufferedTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
protected:
    // The skip returns from here before the hook is set, and the test body then does not run.
    // TearDown still does.
    void SetUp() override {
        const std::string& base = std::get<0>(GetParam());
        dir_ = std::make_unique<ScratchDir>(base);
        if (!dir_->ok()) GTEST_SKIP() << base << " is not writable here";
        path_ = dir_->File("blocks");
        ASSERT_TRUE(WritePosix(path_, Pattern(kFileSize)));
        refused_ = std::get<1>(GetParam());
        if (refused_) win32_fault::RefuseDirectIo(true);
        // Whether a file system refuses direct I/O decides which of the two
        // paths runs; both must keep the same rules.
        RecordProperty("tmpfs", IsTmpfs(base) ? "yes" : "no");
        RecordProperty("direct_io", FileSystemTakesDirectIo(path_) ? "yes" : "no");
    }
    // The refusal is set through a free function rather than kept in the fixture, so without this
    // reset it could carry over into a later _AsFound case.
    void TearDown() override { win32_fault::Reset(); }

    // A refusal by the hook outweighs what the probe finds. The probe opens path_, so that file
    // must exist first; the answer also serves for other files in the same directory.
    bool ExpectDirect() const { return !refused_ && FileSystemTakesDirectIo(path_); }

    std::unique_ptr<ScratchDir> dir_;
    std::string path_;
    bool refused_ = false;
};

TEST_P(UnbufferedTest, UsesDirectIoExactlyWhereTheFileSystemTakesIt) {
    Handle file = OpenFile(win32_test::Widen(path_), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(win32_fault::UsesDirectIo(file.get()), ExpectDirect());
    // Without FILE_FLAG_NO_BUFFERING the handle must stay on ordinary I/O, even where direct I/O
    // is available.
    Handle buffered = OpenFile(win32_test::Widen(path_), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(win32_fault::UsesDirectIo(buffered.get()));
}

TEST_P(UnbufferedTest, SynchronousReadsKeepTheAlignmentRules) {
    const std::string expected = Pattern(kFileSize);
    Handle file = OpenFile(win32_test::Widen(path_), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING);
    ASSERT_TRUE(file.valid());
    AlignedBuffer buffer(5 * kAlign);
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        // Successful reads move the file position, so each case sets its own. Seeking to an
        // unaligned offset such as 100 must itself work; it is ReadFile that refuses.
        ASSERT_EQ(SetFilePointer(file.get(), static_cast<LONG>(c.offset), nullptr, FILE_BEGIN), c.offset);
        // No case expects 99, so a count that ReadFile leaves untouched shows up, even where zero
        // is expected.
        DWORD count = 99;
        SetLastError(0);
        BOOL ok = ReadFile(file.get(), buffer.bytes.get() + c.bufferShift, c.length, &count, nullptr);
        EXPECT_EQ(ok != FALSE, c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            EXPECT_EQ(count, 0u);
            continue;
        }
        ASSERT_EQ(count, c.count);
        // For PastTheEnd, c.offset is 4 * kAlign, beyond the 3 * kAlign + 100 bytes of expected,
        // and substr would throw std::out_of_range.
        if (count > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.bytes.get()), count),
                      expected.substr(c.offset, count));
        }
    }
}

TEST_P(UnbufferedTest, OverlappedReadsKeepTheAlignmentRules) {
    const std::string expected = Pattern(kFileSize);
    Handle file = OpenFile(win32_test::Widen(path_), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(file.valid());
    AlignedBuffer buffer(5 * kAlign);
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        // The position comes from this structure, not from the handle, so no seek is needed. A
        // fresh one per case keeps results from carrying over.
        OVERLAPPED at{};
        at.Offset = c.offset;
        DWORD count = 0;
        SetLastError(0);
        BOOL ok = ReadFile(file.get(), buffer.bytes.get() + c.bufferShift, c.length, &count, &at);
        if (!c.succeeds) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            continue;
        }
        // A positioned read wholly past the end fails with end of file.
        if (c.count == 0) {
            // The synchronous test accepts the same PastTheEnd row as a success with zero bytes.
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
            EXPECT_EQ(at.Internal, STATUS_END_OF_FILE);
            continue;
        }
        // The read must finish within the call: a pending result would fail here, which is why
        // nothing waits before the buffer is compared.
        ASSERT_TRUE(ok);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(at.InternalHigh, c.count);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.bytes.get()), count),
                  expected.substr(c.offset, count));
    }
}

TEST_P(UnbufferedTest, WritesNeedAlignedLengthsAndReachTheFile) {
    Handle file = OpenFile(dir_->Wide("written"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                           FILE_FLAG_NO_BUFFERING);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(win32_fault::UsesDirectIo(file.get()), ExpectDirect());
    const std::string bytes = Pattern(3 * kAlign);
    AlignedBuffer buffer(3 * kAlign);
    std::copy(bytes.begin(), bytes.end(), buffer.bytes.get());

    DWORD count = 0;
    // Leaves the file position at 2 * kAlign, where the last write has to land.
    ASSERT_TRUE(WriteFile(file.get(), buffer.bytes.get(), 2 * kAlign, &count, nullptr));
    EXPECT_EQ(count, 2 * kAlign);
    // The two refused writes break one rule each: first the length, then the buffer address.
    // Neither may move the file position or store bytes, or the final comparison fails.
    EXPECT_FALSE(WriteFile(file.get(), buffer.bytes.get(), 100, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WriteFile(file.get(), buffer.bytes.get() + 8, kAlign, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(WriteFile(file.get(), buffer.bytes.get() + 2 * kAlign, kAlign, &count, nullptr));
    file.reset();
    // Equality covers the length too: two blocks plus one must give exactly 3 * kAlign bytes.
    EXPECT_EQ(ReadPosix(dir_->File("written")), bytes);
}

// Four directories times two hook settings give eight runs of each test.
INSTANTIATE_TEST_SUITE_P(Directories, UnbufferedTest,
                         ::testing::Combine(::testing::ValuesIn(Directories()), ::testing::Bool()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "/var/tmp" with the hook on becomes "_var_tmp_Refused". Directories
                             // must still differ after this replacement, since names have to be
                             // unique.
                             std::string name;
                             for (char c : std::get<0>(info.param))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + (std::get<1>(info.param) ? "_Refused" : "_AsFound");
                         });

}  // namespace
