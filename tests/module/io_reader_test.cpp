// Byte ranges through the reader: whole 1 MiB blocks read once into the
// host's cache, copied out from any offset, zeros past the end of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "io_fixture.h"

namespace io_test {
namespace {

constexpr uint8_t kUntouched = 0xEE;

class ReaderTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("pattern.bin");
        WritePatternFile(path, kFileSize);
    }

    // The file ends 12345 bytes into its fourth block.
    static constexpr int64_t kFileSize = 3 * kMiB + 12345;
    std::string path;
};

TEST_F(ReaderTest, RangesAreCopiedFromTheirBlocks) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    EXPECT_EQ(reader.FileSize(), kFileSize);

    struct Case {
        const char* what;
        int64_t position;
        int32_t count;
    };
    const Case cases[] = {
        {"inside block 0", 100, 16},
        {"6 bytes of block 0, 14 of block 1", kMiB - 6, 20},
        {"three whole blocks", 0, static_cast<int32_t>(3 * kMiB)},
        {"last byte of block 2 and first of block 3", 3 * kMiB - 1, 2},
        {"the file's last bytes, then zeros", kFileSize - 10, 100},
        {"at the end of the file", kFileSize, 64},
        {"blocks beyond the end", 9 * kMiB + 5, 70000},
        {"one byte", 2 * kMiB + 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> destination(static_cast<size_t>(c.count) + 1, kUntouched);
        ASSERT_EQ(reader.ReadRange(c.position, c.count, destination.data()), resOk);
        EXPECT_EQ(destination.back(), kUntouched);
        destination.pop_back();
        EXPECT_TRUE(destination == Pattern(c.position, c.count, kFileSize));
    }
}

// The second read of a block finds it in the cache: no seek, no read, and
// the bytes are the block's even after the file changed underneath.
TEST_F(ReaderTest, ABlockIsReadOnceThenFoundInTheCache) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    const std::vector<uint8_t> original = Pattern(kMiB + 100, 50, kFileSize);

    std::vector<uint8_t> first(50);
    ASSERT_EQ(reader.ReadRange(kMiB + 100, 50, first.data()), resOk);
    EXPECT_EQ(first, original);
    EXPECT_EQ(host.Stats().adds, 1u);

    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> changed(50, 0x11);
    ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), kMiB + 100), 50);
    close(fd);

    win32_fault::StartCounting();
    std::vector<uint8_t> second(50);
    ASSERT_EQ(reader.ReadRange(kMiB + 100, 50, second.data()), resOk);
    EXPECT_EQ(second, original);
    EXPECT_EQ(win32_fault::CallCount(win32_fault::Call::ReadFile), 0u);
    EXPECT_EQ(win32_fault::CallCount(win32_fault::Call::SetFilePointer), 0u);
    EXPECT_EQ(host.Stats().hits, 1u);
    EXPECT_EQ(host.Stats().adds, 1u);

    // Once the cache has let the block go it is read from the file again.
    host.EvictAll();
    std::vector<uint8_t> third(50);
    ASSERT_EQ(reader.ReadRange(kMiB + 100, 50, third.data()), resOk);
    EXPECT_EQ(third, changed);
    EXPECT_EQ(win32_fault::CallCount(win32_fault::Call::ReadFile), 1u);
}

TEST_F(ReaderTest, RequestsForNothingOrOnAClosedReaderAreRefused) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    std::vector<uint8_t> destination(16, kUntouched);

    EXPECT_EQ(reader.ReadRange(0, 0, destination.data()), resNotOpen);
    EXPECT_EQ(reader.ReadRange(0, -1, destination.data()), resNotOpen);
    EXPECT_EQ(host.Stats().finds, 0u);

    reader.Close();
    EXPECT_EQ(reader.ReadRange(0, 16, destination.data()), resNotOpen);
    EXPECT_EQ(destination, std::vector<uint8_t>(16, kUntouched));
}

TEST_F(ReaderTest, OpeningAnOpenReaderAgainIsRefusedAndKeepsItUsable) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    EXPECT_EQ(reader.Open(GENERIC_READ, FILE_SHARE_READ), resNotOpen);
    EXPECT_EQ(wave_module::CompletionWorker::Snapshot().openReaders, 1);

    std::vector<uint8_t> destination(8);
    ASSERT_EQ(reader.ReadRange(5, 8, destination.data()), resOk);
    EXPECT_EQ(destination, Pattern(5, 8, kFileSize));
}

// Every failure of a block read releases the buffer it took and leaves the
// reader usable.
TEST_F(ReaderTest, AFailedBlockReadReleasesItsBufferAndTheReaderRecovers) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();

    struct Case {
        win32_fault::Call call;
        wave_module::ReadOutcome result;
    };
    for (const Case& c : {Case{win32_fault::Call::SetFilePointer, resIoFailed},
                          Case{win32_fault::Call::ReadFile, resIoFailed}}) {
        SCOPED_TRACE(static_cast<int>(c.call));
        host.EvictAll();
        win32_fault::FailNthCall(c.call, 1, ERROR_READ_FAULT);
        std::vector<uint8_t> destination(32, kUntouched);
        EXPECT_EQ(reader.ReadRange(2 * kMiB, 32, destination.data()), c.result);
        EXPECT_EQ(destination, std::vector<uint8_t>(32, kUntouched));
        EXPECT_EQ(host.LiveBuffers(), static_cast<int32_t>(host.Stats().blocks));

        ASSERT_EQ(reader.ReadRange(2 * kMiB, 32, destination.data()), resOk);
        EXPECT_EQ(destination, Pattern(2 * kMiB, 32, kFileSize));
    }
}

// A range that spans blocks keeps what it copied before a failure.
TEST_F(ReaderTest, AFailureInALaterBlockKeepsTheBytesAlreadyCopied) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    // The last two blocks: a start past the first block reads nothing ahead,
    // and no block follows the last, so the second read is the last block's.
    win32_fault::FailNthCall(win32_fault::Call::ReadFile, 2, ERROR_READ_FAULT);
    std::vector<uint8_t> destination(20, kUntouched);
    EXPECT_EQ(file.Reader()->ReadRange(3 * kMiB - 6, 20, destination.data()), resIoFailed);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 6),
              Pattern(3 * kMiB - 6, 6, kFileSize));
    EXPECT_EQ(std::vector<uint8_t>(destination.begin() + 6, destination.end()),
              std::vector<uint8_t>(14, kUntouched));
}

// Only the end of the file as it was opened ends a block early: a block that
// the file delivers short of it, whether the transfer stopped part way or the
// file was cut since, is an I/O failure that copies nothing, caches nothing
// and leaves the reader usable. Nothing is made up in place of the bytes.
TEST_F(ReaderTest, ABlockReadShortOfTheFilesEndIsAnIoFailure) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();

    struct Case {
        const char* what;
        int64_t position;
        DWORD delivered;  // at most, by the read of the block
    };
    const Case cases[] = {
        {"nothing of a whole block", kMiB + 10, 0},
        {"the first 4 KiB of a whole block", kMiB + 10, 4096},
        {"all but the last 4 KiB of a whole block", 2 * kMiB - 20, kMiB - 4096},
        {"part of the last, partial block", kFileSize - 5, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.EvictAll();
        const uint32_t adds = host.Stats().adds;
        win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, 1, c.delivered);
        std::vector<uint8_t> destination(16, kUntouched);
        EXPECT_EQ(reader.ReadRange(c.position, 16, destination.data()), resIoFailed);
        EXPECT_EQ(destination, std::vector<uint8_t>(16, kUntouched));
        EXPECT_EQ(host.Stats().adds, adds) << "a short block entered the cache";
        EXPECT_EQ(host.LiveBuffers(), static_cast<int32_t>(host.Stats().blocks));

        ASSERT_EQ(reader.ReadRange(c.position, 16, destination.data()), resOk);
        EXPECT_EQ(destination, Pattern(c.position, 16, kFileSize));
    }

    // Cut after the open, 100 bytes into block 2: block 2 and the partial
    // block after it no longer read; bytes past the end as opened still
    // read as zeros where no block holds any of the file.
    host.EvictAll();
    ASSERT_EQ(truncate(path.c_str(), 2 * kMiB + 100), 0);
    std::vector<uint8_t> destination(16, kUntouched);
    EXPECT_EQ(reader.ReadRange(2 * kMiB, 16, destination.data()), resIoFailed);
    EXPECT_EQ(reader.ReadRange(kFileSize - 4, 8, destination.data()), resIoFailed);
    EXPECT_EQ(destination, std::vector<uint8_t>(16, kUntouched));
    ASSERT_EQ(reader.ReadRange(kMiB + 3, 16, destination.data()), resOk);
    EXPECT_EQ(destination, Pattern(kMiB + 3, 16, kFileSize));
    ASSERT_EQ(reader.ReadRange(5 * kMiB, 16, destination.data()), resOk);
    EXPECT_EQ(destination, std::vector<uint8_t>(16, 0));
}

// A file that has grown since the open keeps the length it had: the bytes
// after it read as zeros, as they did before it grew.
TEST_F(ReaderTest, BytesAddedAfterTheOpenReadAsZeros) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> added(5000, 0x5A);
    ASSERT_EQ(write(fd, added.data(), added.size()), 5000);
    close(fd);
    std::vector<uint8_t> destination(200, kUntouched);
    ASSERT_EQ(file.Reader()->ReadRange(kFileSize - 100, 200, destination.data()), resOk);
    EXPECT_EQ(destination, Pattern(kFileSize - 100, 200, kFileSize));
}

}  // namespace
}  // namespace io_test
