// The completion worker: started by the first open, stopped by the last
// close, exclusive of itself across threads, and finishing the requests
// placed on its pending list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "eventually.h"
#include "io_fixture.h"
#include "tarn/disk_utils.h"

namespace io_test {
namespace {

namespace worker = wave_module::CompletionWorker;
using wave_module::ReadRequest;
using wave_test::Eventually;

class WorkerTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("data.bin");
        WritePatternFile(path, 2 * kMiB);
    }

    static bool Stopped(const worker::Status& s) { return !s.portOpen && !s.threadRunning && !s.running; }
    static bool Running(const worker::Status& s) { return s.portOpen && s.threadRunning && s.running; }

    // A host buffer of one block, filled with value, as an overlapped read
    // would have left it: created through the host's creator suite at the
    // alignment direct I/O on the file needs, as the reader creates its own.
    VexelHandle FilledBlock(uint8_t value) {
        const BasicSuite* basic = host.Parms()->services->utilities->getBasicSuite();
        const void* acquired = nullptr;
        basic->acquireSuite(kCreatorSuiteName, kCreatorSuiteVersion, &acquired);
        const auto* creator = static_cast<const CreatorSuite*>(acquired);
        uint32_t alignment = 0;
        EXPECT_GE(
            Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(host_app::ToUtf16(path).c_str(), &alignment),
            0);
        VexelHandle buffer = nullptr;
        EXPECT_NE(creator, nullptr);
        if (creator == nullptr) return nullptr;
        EXPECT_GE(creator->createBuffer(&buffer, kVexelKindBlock, kMiB, alignment), 0);
        void* memory = nullptr;
        EXPECT_GE(wave_module::bufferSuite.load()->getAddress(buffer, kVexelAccessWrite, &memory), 0);
        std::memset(memory, value, kMiB);
        return buffer;
    }

    std::string path;
};

TEST_F(WorkerTest, RunsFromTheFirstOpenToTheLastCloseAndStartsAgain) {
    EXPECT_TRUE(Stopped(worker::Snapshot()));
    win32_fault::StartCounting();
    const auto threadsCreated = [] { return win32_fault::CallCount(win32_fault::Call::CreateThread); };

    OpenFile first(host, path), second(host, path);
    ASSERT_EQ(first.Open(), resOk);
    EXPECT_EQ(threadsCreated(), 1u);
    worker::Status status = worker::Snapshot();
    EXPECT_TRUE(Running(status));
    EXPECT_EQ(status.openReaders, 1);
    EXPECT_EQ(status.freeRequests, wave_module::kRequestPoolSize);
    EXPECT_EQ(status.pendingRequests, 0);
    const HANDLE port = worker::CompletionPort();

    ASSERT_EQ(second.Open(), resOk);
    EXPECT_EQ(threadsCreated(), 1u);
    EXPECT_EQ(worker::Snapshot().openReaders, 2);
    EXPECT_EQ(worker::CompletionPort(), port);
    EXPECT_EQ(worker::Snapshot().freeRequests, wave_module::kRequestPoolSize);

    first.Close();
    status = worker::Snapshot();
    EXPECT_TRUE(Running(status));
    EXPECT_EQ(status.openReaders, 1);

    second.Close();
    status = worker::Snapshot();
    EXPECT_TRUE(Stopped(status));
    EXPECT_EQ(status.openReaders, 0);
    EXPECT_EQ(worker::CompletionPort(), nullptr);

    OpenFile third(host, path);
    ASSERT_EQ(third.Open(), resOk);
    EXPECT_EQ(threadsCreated(), 2u);
    EXPECT_TRUE(Running(worker::Snapshot()));
    third.Close();
    EXPECT_TRUE(Stopped(worker::Snapshot()));
}

// While a file is open its worker is alive, however other threads open and
// close around the last close.
TEST_F(WorkerTest, OpensDuringTheLastCloseNeverMeetADyingWorker) {
    // Few threads, many rounds: the count of open readers often falls to 0
    // while another thread is opening.
    constexpr int kThreads = 3;
    constexpr int kRounds = 400;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                OpenFile file(host, path);
                if (file.Open() != resOk) {
                    ++failures;
                    continue;
                }
                const worker::Status status = worker::Snapshot();
                if (!Running(status) || status.openReaders < 1) ++failures;
                uint8_t bytes[4];
                const int64_t position = (t * kRounds + round) % (2 * kMiB - 4);
                if (file.Reader()->ReadRange(position, 4, bytes) != resOk ||
                    std::vector<uint8_t>(bytes, bytes + 4) != Pattern(position, 4, 2 * kMiB)) {
                    ++failures;
                }
                if (file.Close() != resOk || file.slot != kNoReader) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const worker::Status status = worker::Snapshot();
    EXPECT_TRUE(Stopped(status));
    EXPECT_EQ(status.openReaders, 0);
    EXPECT_EQ(status.pendingRequests, 0);
    EXPECT_EQ(status.freeRequests, wave_module::kRequestPoolSize);
}

// A completed request enters its block in the owner's cache and goes back to
// the front of the free list; a packet without an OVERLAPPED is ignored.
TEST_F(WorkerTest, ACompletedRequestCachesItsBlock) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    constexpr int32_t kBlock = 1;

    ReadRequest* request = worker::QueueRequest(&reader, kBlock, FilledBlock(0x77));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(worker::Snapshot().pendingRequests, 1);
    EXPECT_EQ(worker::Snapshot().freeRequests, wave_module::kRequestPoolSize - 1);
    EXPECT_EQ(request->overlapped.Offset, static_cast<DWORD>(kBlock * kMiB));
    // Earlier tests may have left the free list in any order; only the
    // order after this test's own completions is known.
    ReadRequest* following = worker::QueueRequest(&reader, kBlock + 1, FilledBlock(0x78));
    ASSERT_NE(following, nullptr);
    EXPECT_NE(following, request);
    EXPECT_EQ(worker::Snapshot().pendingRequests, 2);

    ASSERT_TRUE(PostQueuedCompletionStatus(worker::CompletionPort(), 0, 0, nullptr));
    ASSERT_TRUE(PostQueuedCompletionStatus(worker::CompletionPort(), kMiB,
                                           reinterpret_cast<ULONG_PTR>(&reader), &request->overlapped));
    ASSERT_TRUE(PostQueuedCompletionStatus(worker::CompletionPort(), kMiB,
                                           reinterpret_cast<ULONG_PTR>(&reader), &following->overlapped));
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    EXPECT_TRUE(Running(worker::Snapshot()));
    EXPECT_EQ(request->buffer, nullptr);
    EXPECT_EQ(host.Stats().adds, 2u);

    // The block now comes from the cache, not from the file (which holds
    // other bytes there).
    std::vector<uint8_t> bytes(16);
    ASSERT_EQ(reader.ReadRange(kBlock * kMiB + 3, 16, bytes.data()), resOk);
    EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0x77));
    EXPECT_EQ(host.Stats().hits, 1u);

    // Completed requests go back to the front of the free list: the next
    // request is the one completed last.
    ReadRequest* next = worker::QueueRequest(&reader, 0, FilledBlock(0));
    EXPECT_EQ(next, following);
    ASSERT_TRUE(PostQueuedCompletionStatus(worker::CompletionPort(), kMiB,
                                           reinterpret_cast<ULONG_PTR>(&reader), &next->overlapped));
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
}

// Close waits for the reader's pending request; the request, cancelled,
// completes without entering the cache and its buffer is released.
TEST_F(WorkerTest, CloseWaitsForACancelledRequestThatThenStaysOutOfTheCache) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    const int32_t buffersBefore = host.LiveBuffers();
    ReadRequest* request = worker::QueueRequest(&reader, 1, FilledBlock(0x33));
    ASSERT_NE(request, nullptr);
    const HANDLE port = worker::CompletionPort();

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        file.Close();
        closed = true;
    });
    ASSERT_TRUE(Eventually([&] { return __atomic_load_n(&request->cancelled, __ATOMIC_ACQUIRE) == 1; }));
    EXPECT_FALSE(closed.load());

    ASSERT_TRUE(
        PostQueuedCompletionStatus(port, kMiB, reinterpret_cast<ULONG_PTR>(&reader), &request->overlapped));
    closer.join();
    EXPECT_EQ(host.Stats().adds, 0u);
    EXPECT_EQ(host.LiveBuffers(), buffersBefore);
    const worker::Status status = worker::Snapshot();
    EXPECT_TRUE(Stopped(status));
    EXPECT_EQ(status.freeRequests, wave_module::kRequestPoolSize);
    EXPECT_EQ(status.pendingRequests, 0);
}

TEST_F(WorkerTest, OnlyAnAttachedReaderGetsRequests) {
    AsyncFileReader unopened;
    EXPECT_EQ(worker::QueueRequest(&unopened, 0, nullptr), nullptr);
    EXPECT_EQ(worker::Snapshot().pendingRequests, 0);
}

// A stop packet that cannot be posted is posted again; the last close still
// ends the worker.
TEST_F(WorkerTest, AStopPacketThatFailsToPostIsRetried) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    // A thread resumed a moment ago may find the stop before its first
    // dequeue and need no packet; one that has finished a request and then
    // sat idle is waiting in the port.
    AsyncFileReader& reader = *file.Reader();
    ReadRequest* request = worker::QueueRequest(&reader, 0, FilledBlock(0));
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(PostQueuedCompletionStatus(worker::CompletionPort(), kMiB,
                                           reinterpret_cast<ULONG_PTR>(&reader), &request->overlapped));
    ASSERT_TRUE(Eventually([] { return worker::Snapshot().pendingRequests == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    win32_fault::FailNthCall(win32_fault::Call::PostQueuedCompletionStatus, 1, ERROR_NOT_ENOUGH_MEMORY);
    file.Close();
    EXPECT_GE(win32_fault::CallCount(win32_fault::Call::PostQueuedCompletionStatus), 2u);
    EXPECT_TRUE(Stopped(worker::Snapshot()));
}

}  // namespace
}  // namespace io_test
