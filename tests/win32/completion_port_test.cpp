// Completion ports: packet order, the stop packet, timeouts, waking and
// abandoning waiters, and the packets that overlapped transfers queue.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ScratchDir;
using win32_test::WritePosix;

// Exercises completion ports through a helper that performs one dequeue and records all its
// outputs. Port tests post packets by hand, and a worker thread does the blocking dequeues that
// must be woken or abandoned. File tests tie an overlapped file to a port with a key, start
// transfers, and match each packet to its transfer by the address of its OVERLAPPED. Until that
// packet is dequeued, the OVERLAPPED and the buffer of a pending transfer must stay alive.
Handle NewPort() { return Handle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)); }

// The outputs of one dequeue, with the last error stored beside them so that later calls cannot
// overwrite it before a test looks.
struct Dequeued {
    BOOL ok;
    DWORD error;
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
};

// Presets the outputs to values no test expects, so an output the call leaves unwritten shows up
// as 0xDEAD instead of passing for a real zero.
Dequeued Dequeue(HANDLE port, DWORD milliseconds) {
    Dequeued d{};
    d.bytes = 0xDEAD;
    d.key = 0xDEAD;
    // Not null, so a call that fails must clear it.
    d.overlapped = reinterpret_cast<OVERLAPPED*>(uintptr_t{0x1000});
    // Cleared so that an error seen afterwards comes from this dequeue and not from an earlier
    // call.
    SetLastError(0);
    d.ok = GetQueuedCompletionStatus(port, &d.bytes, &d.key, &d.overlapped, milliseconds);
    d.error = GetLastError();
    return d;
}

TEST(CompletionPort, DeliversPacketsInTheOrderPosted) {
    Handle port = NewPort();
    ASSERT_TRUE(port.valid());
    // No transfer uses these; only their addresses matter, as a distinct mark for each packet.
    OVERLAPPED slots[4] = {};
    for (DWORD i = 0; i < 4; ++i)
        ASSERT_TRUE(PostQueuedCompletionStatus(port.get(), 100 + i, 10 + i, &slots[i]));
    // The third packet, for example, must bring 102 bytes, key 12 and &slots[2]; a swapped pair
    // would fail on all three.
    for (DWORD i = 0; i < 4; ++i) {
        Dequeued d = Dequeue(port.get(), 0);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, 100 + i);
        EXPECT_EQ(d.key, 10 + i);
        EXPECT_EQ(d.overlapped, &slots[i]);
    }
    EXPECT_EQ(Dequeue(port.get(), 0).error, WAIT_TIMEOUT);
}

TEST(CompletionPort, StopPacketArrivesWithoutOverlapped) {
    Handle port = NewPort();
    ASSERT_TRUE(PostQueuedCompletionStatus(port.get(), 0, 0, nullptr));
    // A null OVERLAPPED also comes with a timeout, so the TRUE result is what tells a stop packet
    // from an empty port.
    Dequeued d = Dequeue(port.get(), INFINITE);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, 0u);
    EXPECT_EQ(d.key, 0u);
    EXPECT_EQ(d.overlapped, nullptr);
}

TEST(CompletionPort, EmptyPortTimesOutWithNoOverlapped) {
    Handle port = NewPort();
    // 0 polls without waiting and 20 really blocks; both must end the same way.
    for (DWORD milliseconds : {0u, 20u}) {
        SCOPED_TRACE(milliseconds);
        Dequeued d = Dequeue(port.get(), milliseconds);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, WAIT_TIMEOUT);
        EXPECT_EQ(d.overlapped, nullptr);
    }
}

// The thread writes result and the test reads it only after a wait on that thread's handle has
// succeeded, so the two never touch it at once.
struct Waiter {
    HANDLE port;
    Dequeued result;
};

DWORD WINAPI WaitOnPort(void* parameter) {
    auto* waiter = static_cast<Waiter*>(parameter);
    waiter->result = Dequeue(waiter->port, INFINITE);
    return 0;
}

TEST(CompletionPort, PostWakesOneWaiterAndClosingAbandonsTheOthers) {
    Handle port = NewPort();
    // The waiters hold plain copies of the handle value; port stays the sole owner, which lets the
    // test close it under a blocked thread.
    Waiter waiters[2] = {{port.get(), {}}, {port.get(), {}}};
    Handle threads[2];
    HANDLE raw[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = Handle(CreateThread(nullptr, 0, WaitOnPort, &waiters[i], 0, nullptr));
        ASSERT_TRUE(threads[i].valid());
        raw[i] = threads[i].get();
    }
    OVERLAPPED packet{};
    // Needs no timing: if neither thread is waiting yet, the packet stays queued for whichever
    // dequeues first.
    ASSERT_TRUE(PostQueuedCompletionStatus(port.get(), 7, 3, &packet));
    DWORD first = WaitForMultipleObjects(2, raw, FALSE, win32_test::kLivenessBoundMs);
    // Stops on a timeout or a failed wait, whose codes lie above the two valid indexes, before the
    // value is used to index waiters.
    ASSERT_LT(first, WAIT_OBJECT_0 + 2);
    const int woken = static_cast<int>(first - WAIT_OBJECT_0);
    const int other = 1 - woken;
    EXPECT_TRUE(waiters[woken].result.ok);
    EXPECT_EQ(waiters[woken].result.overlapped, &packet);
    // One packet, one waiter: the other stays blocked until the port goes.
    EXPECT_EQ(WaitForMultipleObjects(1, &raw[other], FALSE, 50), WAIT_TIMEOUT);

    // The 50 ms wait above also gives the other thread time to block. A dequeue begun only after
    // the close would report ERROR_INVALID_HANDLE instead of ERROR_ABANDONED_WAIT_0.
    port.reset();
    ASSERT_EQ(WaitForMultipleObjects(1, &raw[other], FALSE, win32_test::kLivenessBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(waiters[other].result.ok);
    EXPECT_EQ(waiters[other].result.error, ERROR_ABANDONED_WAIT_0);
    EXPECT_EQ(waiters[other].result.overlapped, nullptr);
}

TEST(CompletionPort, ClosedPortHandleIsInvalid) {
    // Kept as a raw handle because the test closes it itself and then goes on using the stale
    // value.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(CloseHandle(port));
    EXPECT_EQ(Dequeue(port, 0).error, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(port));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

class OverlappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // Each digit equals its own offset, so the expected bytes of a transfer can be read off
        // its range.
        ASSERT_TRUE(WritePosix(dir_.File("f"), "0123456789"));
        file_ =
            OpenFile(dir_.Wide("f"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        ASSERT_TRUE(file_.valid());
    }
    // Declared before file_, so it is destroyed after it: the file is closed before its directory
    // is removed.
    ScratchDir dir_;
    Handle file_;
};

TEST_F(OverlappedFileTest, ReadQueuesAPacketWithTheAssociationKey) {
    Handle port = NewPort();
    int reader = 0;  // the key identifies the owner, as a reader's address does
    const auto key = reinterpret_cast<ULONG_PTR>(&reader);
    // Success returns the existing port's own handle, not a new one, so nothing extra has to be
    // closed.
    ASSERT_EQ(CreateIoCompletionPort(file_.get(), port.get(), key, 1), port.get());

    char buffer[4] = {};
    OVERLAPPED at{};
    at.Offset = 3;
    SetLastError(0);
    // FALSE with ERROR_IO_PENDING means the transfer has started; the byte count comes later with
    // the packet, hence the null count pointer.
    EXPECT_FALSE(ReadFile(file_.get(), buffer, 4, nullptr, &at));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

    Dequeued d = Dequeue(port.get(), INFINITE);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, 4u);
    EXPECT_EQ(d.key, key);
    EXPECT_EQ(d.overlapped, &at);
    // The OVERLAPPED carries the status and byte count too, and must agree with the packet.
    EXPECT_EQ(at.Internal, STATUS_SUCCESS);
    EXPECT_EQ(at.InternalHigh, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
}

TEST_F(OverlappedFileTest, WriteQueuesAPacketAndWritesAtTheOffset) {
    Handle port = NewPort();
    ASSERT_EQ(CreateIoCompletionPort(file_.get(), port.get(), 42, 1), port.get());
    OVERLAPPED at{};
    // Four bytes at offset 8 replace "89" and extend the file from 10 to 12 bytes.
    at.Offset = 8;
    EXPECT_FALSE(WriteFile(file_.get(), "abcd", 4, nullptr, &at));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    Dequeued d = Dequeue(port.get(), INFINITE);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, 4u);
    EXPECT_EQ(d.key, 42u);
    EXPECT_EQ(win32_test::ReadPosix(dir_.File("f")), "01234567abcd");
}

TEST_F(OverlappedFileTest, ShortReadCompletesAndReadPastTheEndQueuesNothing) {
    Handle port = NewPort();
    ASSERT_EQ(CreateIoCompletionPort(file_.get(), port.get(), 1, 1), port.get());
    char buffer[8] = {};
    OVERLAPPED nearEnd{};
    // Only offsets 8 and 9 remain in the ten-byte file, so a request for 8 bytes completes with 2.
    nearEnd.Offset = 8;
    EXPECT_FALSE(ReadFile(file_.get(), buffer, 8, nullptr, &nearEnd));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(Dequeue(port.get(), INFINITE).bytes, 2u);

    OVERLAPPED pastEnd{};
    // Offset 10 is exactly the file's size. The read is refused at the call itself, and since it
    // never became pending, no packet may follow.
    pastEnd.Offset = 10;
    EXPECT_FALSE(ReadFile(file_.get(), buffer, 8, nullptr, &pastEnd));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_EQ(Dequeue(port.get(), 0).error, WAIT_TIMEOUT);
}

// Transfers on a handle that reports to a port are carried out after
// ReadFile has returned, several at once, so their packets come in any
// order: each exactly once, finding its OVERLAPPED filled in and its bytes
// in place.
TEST_F(OverlappedFileTest, QueuedTransfersEachCompleteOnce) {
    Handle port = NewPort();
    ASSERT_EQ(CreateIoCompletionPort(file_.get(), port.get(), 5, 1), port.get());
    struct Read {
        DWORD offset;
        DWORD count;
        const char* expected;
    };
    // The ranges overlap and differ in length, so data delivered to the wrong buffer is noticed.
    // None runs past offset 10 and none exceeds the 8 bytes of a buffer.
    const Read reads[] = {{7, 3, "789"}, {0, 4, "0123"},    {4, 6, "456789"}, {9, 1, "9"},
                          {1, 2, "12"},  {3, 7, "3456789"}, {5, 1, "5"},      {2, 8, "23456789"}};
    constexpr int kReads = sizeof reads / sizeof reads[0];
    // One array, so that a packet's pointer minus the array's start gives the index of its read.
    OVERLAPPED at[kReads] = {};
    char buffers[kReads][8] = {};
    for (int i = 0; i < kReads; ++i) {
        at[i].Offset = reads[i].offset;
        EXPECT_FALSE(ReadFile(file_.get(), buffers[i], reads[i].count, nullptr, &at[i]));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    bool seen[kReads] = {};
    for (int n = 0; n < kReads; ++n) {
        Dequeued d = Dequeue(port.get(), win32_test::kLivenessBoundMs);
        ASSERT_TRUE(d.ok);
        const auto i = static_cast<int>(d.overlapped - at);
        // Checked before i is used as an index, since an unexpected pointer would give one outside
        // the arrays.
        ASSERT_TRUE(i >= 0 && i < kReads) << "a packet for an OVERLAPPED never started";
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen[i]) << "a second packet for one transfer";
        seen[i] = true;
        EXPECT_EQ(d.key, 5u);
        EXPECT_EQ(d.bytes, std::string(reads[i].expected).size());
        EXPECT_EQ(at[i].Internal, STATUS_SUCCESS);
        EXPECT_EQ(at[i].InternalHigh, d.bytes);
        EXPECT_EQ(std::string(buffers[i], d.bytes), reads[i].expected);
    }
    // With all eight accounted for, a ninth packet would be a duplicate.
    EXPECT_EQ(Dequeue(port.get(), 0).error, WAIT_TIMEOUT);
}

// A handle closed while its transfer waits still completes it: the packet
// comes, with the bytes.
TEST_F(OverlappedFileTest, ATransferOutlivesItsClosedHandle) {
    Handle port = NewPort();
    ASSERT_TRUE(WritePosix(dir_.File("g"), "0123456789"));
    // Released from its owner so that the test can close the handle in mid-transfer without a
    // second close at the end of the scope.
    HANDLE file = OpenFile(dir_.Wide("g"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED)
                      .release();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(CreateIoCompletionPort(file, port.get(), 3, 1), port.get());
    char buffer[5] = {};
    OVERLAPPED at{};
    at.Offset = 5;
    EXPECT_FALSE(ReadFile(file, buffer, 5, nullptr, &at));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Only the file handle goes; the port stays open to receive the packet, and at and buffer
    // remain in scope until it has come.
    EXPECT_TRUE(CloseHandle(file));
    Dequeued d = Dequeue(port.get(), win32_test::kLivenessBoundMs);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.key, 3u);
    EXPECT_EQ(std::string(buffer, d.bytes), "56789");
}

TEST_F(OverlappedFileTest, WithoutAPortTheTransferCompletesAtOnce) {
    char buffer[3] = {};
    OVERLAPPED at{};
    at.Offset = 1;
    DWORD count = 0;
    // With no port to report to, success is TRUE with count filled in, not ERROR_IO_PENDING.
    ASSERT_TRUE(ReadFile(file_.get(), buffer, 3, &count, &at));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(buffer, 3), "123");
    // An overlapped handle has no file position to read at.
    EXPECT_FALSE(ReadFile(file_.get(), buffer, 3, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(OverlappedFileTest, FileWithoutPortGetsANewPort) {
    HANDLE port = CreateIoCompletionPort(file_.get(), nullptr, 9, 1);
    ASSERT_NE(port, nullptr);
    // Takes over closing the new port; the raw value stays usable below while owned lives.
    Handle owned(port);
    OVERLAPPED at{};
    char byte = 0;
    EXPECT_FALSE(ReadFile(file_.get(), &byte, 1, nullptr, &at));
    Dequeued d = Dequeue(port, INFINITE);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.key, 9u);
}

TEST_F(OverlappedFileTest, AssociationRefusesBadArguments) {
    Handle port = NewPort();
    Handle otherPort = NewPort();
    // The first two cases rely on this association, since they try to give the same file a second
    // port.
    ASSERT_EQ(CreateIoCompletionPort(file_.get(), port.get(), 1, 1), port.get());
    HANDLE closedPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_TRUE(CloseHandle(closedPort));
    // In the last two cases the file already has a port, yet the bad port handle decides the
    // error: ERROR_INVALID_HANDLE, not ERROR_INVALID_PARAMETER.
    struct {
        const char* name;
        HANDLE file;
        HANDLE existing;
        DWORD error;
    } cases[] = {
        {"FileAlreadyAssociated", file_.get(), otherPort.get(), ERROR_INVALID_PARAMETER},
        {"FileAlreadyAssociatedNewPort", file_.get(), nullptr, ERROR_INVALID_PARAMETER},
        {"NoFileButAnExistingPort", INVALID_HANDLE_VALUE, port.get(), ERROR_INVALID_PARAMETER},
        {"PortInsteadOfFile", otherPort.get(), port.get(), ERROR_INVALID_HANDLE},
        {"NullFile", nullptr, port.get(), ERROR_INVALID_HANDLE},
        {"FileInsteadOfPort", file_.get(), file_.get(), ERROR_INVALID_HANDLE},
        {"ClosedPort", file_.get(), closedPort, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(CreateIoCompletionPort(c.file, c.existing, 5, 1), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(CompletionPort, DequeueNeedsEveryOutput) {
    Handle port = NewPort();
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    // The port is empty and the timeout 0, so an error other than WAIT_TIMEOUT shows that the null
    // output is refused before the queue is consulted.
    EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
