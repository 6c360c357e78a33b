// Read-ahead: a reader that reads its blocks in sequence has the following
// blocks read through the overlapped handle while it works on the current
// one. Every block still reaches the cache once, with the file's bytes and
// zeros past its end, whatever the order in which transfers complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "eventually.h"
#include "io_fixture.h"

namespace io_test {
namespace {

namespace worker = wave_module::CompletionWorker;
using wave_test::Eventually;

class ReadAheadTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("pattern.bin");
        WritePatternFile(path, kFileSize);
    }

    // Ten blocks and a partial eleventh.
    static constexpr int64_t kFileSize = 10 * kMiB + 4321;
    static constexpr int64_t kBlocks = 11;
    std::string path;
};

// The whole file in the handler's 32 KiB steps: every block is read once
// (a second read would enter it in the cache again), most of them through
// read-ahead, and nothing stays pending or held afterwards.
TEST_F(ReadAheadTest, ASequentialReaderGetsEveryBlockOnceAndExactly) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    win32_fault::StartCounting();
    constexpr int32_t kStep = 32768;
    std::vector<uint8_t> chunk(kStep);
    for (int64_t at = 0; at < kBlocks * kMiB; at += kStep) {
        ASSERT_EQ(reader.ReadRange(at, kStep, chunk.data()), resOk) << at;
        ASSERT_EQ(chunk, Pattern(at, kStep, kFileSize)) << at;
    }
    EXPECT_EQ(host.Stats().adds, uint64_t(kBlocks));
    // The first block is read on the spot, the others ahead of the reader.
    EXPECT_EQ(win32_fault::CallCount(win32_fault::Call::ReadFile), uint32_t(kBlocks));
    EXPECT_EQ(worker::Snapshot().pendingRequests, 0);
    EXPECT_EQ(host.LiveBuffers(), int32_t(host.Stats().blocks));
}

// Long transfers of another file, queued on a port of their own before a
// reader's read-ahead: transfers of overlapped handles start in the order
// they were queued, a few at a time, so these hold the read-ahead pending
// for a while. Their completions are collected at the end.
class BlockingTransfers {
public:
    explicit BlockingTransfers(const std::string& path) : sink_(kRead), at_(kReads) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, off_t(kRead) * kReads) != 0) ADD_FAILURE() << "no file to block with";
        if (fd >= 0) ::close(fd);
        const std::u16string path16 = host_app::ToUtf16(path);
        file_ = CreateFileW(path16.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        port_ = CreateIoCompletionPort(file_, nullptr, 1, 1);
        EXPECT_NE(port_, nullptr);
    }
    ~BlockingTransfers() {
        for (int i = 0; i < started_; ++i) {
            DWORD count = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* done = nullptr;
            EXPECT_TRUE(GetQueuedCompletionStatus(port_, &count, &key, &done, INFINITE));
        }
        CloseHandle(file_);
        if (port_ != nullptr) CloseHandle(port_);
    }
    BlockingTransfers(const BlockingTransfers&) = delete;
    BlockingTransfers& operator=(const BlockingTransfers&) = delete;

    void Start() {
        for (; started_ < kReads; ++started_) {
            at_[started_].Offset = DWORD(started_) * kRead;
            ASSERT_FALSE(ReadFile(file_, sink_.data(), kRead, nullptr, &at_[started_]));
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        }
    }

private:
    static constexpr DWORD kRead = 16 << 20;
    static constexpr int kReads = 12;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE port_ = nullptr;
    std::vector<uint8_t> sink_;
    std::vector<OVERLAPPED> at_;
    int started_ = 0;
};

// A block whose read-ahead is still on its way is waited for, not read a
// second time.
TEST_F(ReadAheadTest, ABlockOnItsWayIsWaitedForNotReadAgain) {
    BlockingTransfers blocker(dir.File("blocker.bin"));
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    std::vector<uint8_t> bytes(16);
    // A start past the first block reads nothing ahead.
    ASSERT_EQ(reader.ReadRange(kMiB, 16, bytes.data()), resOk);
    ASSERT_NO_FATAL_FAILURE(blocker.Start());
    // Read-ahead of the blocks from 3 on, queued last, reaches the end.
    static_assert(3 + wave_module::kReadAheadBlocks >= kBlocks);
    ASSERT_EQ(reader.ReadRange(2 * kMiB, 16, bytes.data()), resOk);
    ASSERT_EQ(reader.ReadRange(3 * kMiB + 5, 16, bytes.data()), resOk);
    EXPECT_EQ(bytes, Pattern(3 * kMiB + 5, 16, kFileSize));
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    // Every block but the first, each once.
    EXPECT_EQ(host.Stats().adds, uint64_t(kBlocks - 1)) << "a block was read twice";
}

// A lone reader reads the deeper read-ahead; a second one that starts while
// that is still pending reads only its shared depth, so that several files
// at once do not hold more buffers on their way than the transfers need.
TEST_F(ReadAheadTest, ASecondReaderReadsAheadOnlyItsShare) {
    const std::string otherPath = dir.File("other.bin");
    WritePatternFile(otherPath, kFileSize);
    BlockingTransfers blocker(dir.File("blocker.bin"));
    OpenFile first(host, path);
    OpenFile second(host, otherPath);
    ASSERT_EQ(first.Open(), resOk);
    ASSERT_EQ(second.Open(), resOk);
    ASSERT_NO_FATAL_FAILURE(blocker.Start());
    std::vector<uint8_t> bytes(16);
    ASSERT_EQ(first.Reader()->ReadRange(7, 16, bytes.data()), resOk);
    EXPECT_EQ(worker::Snapshot().pendingRequests, wave_module::kReadAheadBlocks);
    ASSERT_EQ(second.Reader()->ReadRange(7, 16, bytes.data()), resOk);
    EXPECT_EQ(bytes, Pattern(7, 16, kFileSize));
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    EXPECT_EQ(host.Stats().adds,
              uint64_t(2 + wave_module::kReadAheadBlocks + wave_module::kReadAheadBlocksShared));
}

// A reader that starts at the first block reads the blocks after it ahead
// at once, before it has read a second one.
TEST_F(ReadAheadTest, AStartAtTheFirstBlockReadsAhead) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    std::vector<uint8_t> bytes(64);
    ASSERT_EQ(file.Reader()->ReadRange(100, 64, bytes.data()), resOk);
    EXPECT_EQ(bytes, Pattern(100, 64, kFileSize));
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    EXPECT_EQ(host.Stats().adds, uint64_t(1 + wave_module::kReadAheadBlocks));
}

// Reads that jump start no read-ahead: one block read, one block cached.
TEST_F(ReadAheadTest, ReadsOutOfSequenceReadOnlyTheirBlocks) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    std::vector<uint8_t> bytes(64);
    for (int64_t block : {4, 2, 7, 7, 0, 9}) {
        ASSERT_EQ(reader.ReadRange(block * kMiB + 10, 64, bytes.data()), resOk);
        EXPECT_EQ(bytes, Pattern(block * kMiB + 10, 64, kFileSize));
    }
    EXPECT_EQ(worker::Snapshot().pendingRequests, 0);
    EXPECT_EQ(host.Stats().adds, 5u);
}

// A close while read-ahead is on its way waits for it; the cancelled blocks
// stay out of the cache and their buffers are released.
TEST_F(ReadAheadTest, CloseDuringReadAheadLeavesNothingBehind) {
    {
        OpenFile file(host, path);
        ASSERT_EQ(file.Open(), resOk);
        std::vector<uint8_t> bytes(16);
        ASSERT_EQ(file.Reader()->ReadRange(0, 16, bytes.data()), resOk);
        ASSERT_EQ(file.Reader()->ReadRange(kMiB, 16, bytes.data()), resOk);
        ASSERT_EQ(file.Close(), resOk);
    }
    const worker::Status status = worker::Snapshot();
    EXPECT_EQ(status.pendingRequests, 0);
    EXPECT_EQ(status.freeRequests, wave_module::kRequestPoolSize);
    EXPECT_EQ(host.LiveBuffers(), int32_t(host.Stats().blocks));
    EXPECT_GE(host.Stats().adds, 2u);
}

// The file shrinks after the open: a read-ahead that meets the new end
// delivers less than the block held at open and is not cached, and the
// block, read again when needed, comes back short too: an I/O failure, with
// nothing cached and nothing invented, while the blocks before it still read.
TEST_F(ReadAheadTest, ATransferShortOfTheOpenedLengthIsReadAgainAndFails) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    constexpr int64_t kShrunk = 2 * kMiB + 5000;
    ASSERT_EQ(truncate(path.c_str(), kShrunk), 0);

    std::vector<uint8_t> bytes(16);
    ASSERT_EQ(reader.ReadRange(0, 16, bytes.data()), resOk);
    ASSERT_EQ(reader.ReadRange(kMiB, 16, bytes.data()), resOk);  // starts read-ahead from block 2 on
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    EXPECT_EQ(host.Stats().adds, 2u) << "a short read-ahead entered the cache";

    constexpr uint8_t kUntouched = 0xEE;
    std::vector<uint8_t> tail(kMiB, kUntouched);
    win32_fault::StartCounting();
    EXPECT_EQ(reader.ReadRange(2 * kMiB, 16, tail.data()), resIoFailed);
    EXPECT_EQ(win32_fault::CallCount(win32_fault::Call::ReadFile), 1u) << "the block was not read again";
    EXPECT_EQ(tail, std::vector<uint8_t>(kMiB, kUntouched));
    EXPECT_EQ(host.Stats().adds, 2u);
    EXPECT_EQ(host.LiveBuffers(), int32_t(host.Stats().blocks));
    ASSERT_EQ(reader.ReadRange(kMiB - 8, 16, bytes.data()), resOk);
    EXPECT_EQ(bytes, Pattern(kMiB - 8, 16, kFileSize));
}

// A read-ahead whose transfer comes back short is dropped, not cached with
// zeros: the block is read whole when it is needed.
TEST_F(ReadAheadTest, AReadAheadThatComesBackShortIsReadAgainWhole) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    std::vector<uint8_t> bytes(16);
    ASSERT_EQ(reader.ReadRange(0, 16, bytes.data()), resOk);
    // The overlapped read of block 2, the first block ahead, moves 4 KiB.
    win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, 2, 4096);
    ASSERT_EQ(reader.ReadRange(kMiB, 16, bytes.data()), resOk);
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    std::vector<uint8_t> block(kMiB);
    ASSERT_EQ(reader.ReadRange(2 * kMiB, int32_t(kMiB), block.data()), resOk);
    EXPECT_EQ(block, Pattern(2 * kMiB, kMiB, kFileSize));
}

// A read-ahead that cannot start (no memory for its buffer) is no failure:
// the block is read when it is needed.
TEST_F(ReadAheadTest, AReadAheadThatCannotStartLeavesTheBlockToBeReadLater) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    std::vector<uint8_t> bytes(16);
    ASSERT_EQ(reader.ReadRange(0, 16, bytes.data()), resOk);
    // The overlapped read of the first block ahead fails at once.
    win32_fault::FailNthCall(win32_fault::Call::ReadFile, 2, ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_EQ(reader.ReadRange(kMiB, 16, bytes.data()), resOk);
    ASSERT_EQ(reader.ReadRange(2 * kMiB + 3, 16, bytes.data()), resOk);
    EXPECT_EQ(bytes, Pattern(2 * kMiB + 3, 16, kFileSize));
    ASSERT_EQ(file.Close(), resOk);
    EXPECT_EQ(worker::Snapshot().pendingRequests, 0);
    EXPECT_EQ(host.LiveBuffers(), int32_t(host.Stats().blocks));
}

}  // namespace
}  // namespace io_test
