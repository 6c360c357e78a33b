// The fault-injection hook: the armed call of each kind fails once, exactly
// as a real failure would, and nothing changes while the hook is off.
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/fault_injection.h"
#include "win32/kernel.h"

namespace {

using win32_fault::Call;
using win32_test::Exists;
using win32_test::Handle;
using win32_test::OpenFile;
using win32_test::ScratchDir;
using win32_test::WritePosix;

// Runs small attempt functions, each built around one kind of kernel call, against the open file,
// port and memory block held here. A table pairs each function with its kind and an error to
// inject, and the parameterised tests run every entry both armed and off. A second fixture checks
// side effects: what a failed call leaves untouched, and what an exit at a chosen call leaves
// done. Arming and counts persist between calls until Reset, so both fixtures reset the hook on
// the way out.
struct Env {
    ScratchDir dir;
    Handle file;
    Handle port;
    HGLOBAL moveable = nullptr;
};

DWORD WINAPI ReturnAtOnce(void*) { return 0; }

// Each makes one call of its kind and reports whether it succeeded, judged
// by the call's own return value; whatever it created is released again.
bool OpenOnce(Env& env) {
    // OPEN_ALWAYS creates the file on the first attempt and opens it on later ones, so repeated
    // attempts succeed alike.
    Handle file = OpenFile(env.dir.Wide("other"), GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
    return file.valid();
}
// Each attempt moves the file position on by one byte. Reading at the end would still count as
// success, because only the return value is judged, not count.
bool ReadOnce(Env& env) {
    char byte = 0;
    DWORD count = 0;
    return ReadFile(env.file.get(), &byte, 1, &count, nullptr) != FALSE;
}
bool WriteOnce(Env& env) {
    DWORD count = 0;
    return WriteFile(env.file.get(), "w", 1, &count, nullptr) != FALSE;
}
bool SeekOnce(Env& env) {
    // Success returns the new position, here 0, so the result has to be compared with the failure
    // value and not taken as a boolean.
    return SetFilePointer(env.file.get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}
bool SeekExOnce(Env& env) {
    return SetFilePointerEx(env.file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != FALSE;
}
bool SizeOnce(Env& env) { return GetFileSize(env.file.get(), nullptr) != INVALID_FILE_SIZE; }
bool NewPortOnce(Env&) {
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    return port.valid();
}
// Takes its own packet back, so the port is empty again for the next attempt.
bool PostOnce(Env& env) {
    if (!PostQueuedCompletionStatus(env.port.get(), 0, 0, nullptr)) return false;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    return GetQueuedCompletionStatus(env.port.get(), &bytes, &key, &overlapped, 0) != FALSE;
}
bool ThreadOnce(Env&) {
    Handle thread(CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr));
    if (!thread.valid()) return false;
    HANDLE raw = thread.get();
    // Waits for the thread to end, so that none is left running after the attempt.
    return WaitForMultipleObjects(1, &raw, TRUE, INFINITE) == WAIT_OBJECT_0;
}
bool AllocOnce(Env&) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, 84);
    // GlobalFree returns null when it succeeds.
    return block != nullptr && GlobalFree(block) == nullptr;
}
bool LockOnce(Env& env) {
    if (GlobalLock(env.moveable) == nullptr) return false;
    // The result is not used: GlobalUnlock returns FALSE on dropping the last lock, which is the
    // normal case here.
    GlobalUnlock(env.moveable);
    return true;
}

// Moves to offset 6, the length of "abcdef", so setting the end there leaves the size unchanged.
// The seek is a call of another kind and does not add to the SetEndOfFile count.
bool EndOnce(Env& env) {
    if (SetFilePointer(env.file.get(), 6, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    return SetEndOfFile(env.file.get()) != FALSE;
}
// Unlocks the same four bytes at offset 0, so the next attempt finds the range free.
bool RangeLockOnce(Env& env) {
    OVERLAPPED at{};
    if (!LockFileEx(env.file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 4, 0, &at)) return false;
    return UnlockFileEx(env.file.get(), 0, 4, 0, &at) != FALSE;
}

// attempt must make exactly one call of the kind in call, because the tests arm the second call
// and check the total.
struct FaultCase {
    const char* name;
    Call call;
    DWORD error;
    bool (*attempt)(Env&);
};

// Found by GoogleTest when it prints a parameter, which then appears by name and not as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultInjectionTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(env_.dir.ok());
        ASSERT_TRUE(WritePosix(env_.dir.File("f"), "abcdef"));
        env_.file = OpenFile(env_.dir.Wide("f"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        env_.port = Handle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        env_.moveable = GlobalAlloc(GMEM_MOVEABLE, 16);
        ASSERT_TRUE(env_.file.valid());
        ASSERT_TRUE(env_.port.valid());
        ASSERT_NE(env_.moveable, nullptr);
        // Comes last, so that each test starts with the hook off and its counts at zero.
        win32_fault::Reset();
    }
    void TearDown() override {
        win32_fault::Reset();
        GlobalFree(env_.moveable);
    }
    // Its handles and directory clean up after themselves; moveable is a plain handle, which is
    // why TearDown frees it.
    Env env_;
};

TEST_P(FaultInjectionTest, ArmedCallFailsOnceWithTheChosenError) {
    const FaultCase& c = GetParam();
    // Armed for call 2: the first attempt succeeds, the second fails with c.error, the third
    // succeeds again. The failed call is counted as well, which makes 3.
    win32_fault::FailNthCall(c.call, 2, c.error);
    EXPECT_TRUE(c.attempt(env_));
    // Cleared so that the error read after the failing attempt must have been set by it.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(c.attempt(env_));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(c.attempt(env_));
    EXPECT_EQ(win32_fault::CallCount(c.call), 3u);
}

TEST_P(FaultInjectionTest, NothingFailsOrCountsWhileOff) {
    const FaultCase& c = GetParam();
    // Three attempts, one more than the armed test needs to reach its failure, and still the count
    // stays 0.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.attempt(env_));
    EXPECT_EQ(win32_fault::CallCount(c.call), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultInjectionTest,
    ::testing::Values(FaultCase{"CreateFileW", Call::CreateFileW, ERROR_TOO_MANY_OPEN_FILES, OpenOnce},
                      FaultCase{"ReadFile", Call::ReadFile, ERROR_READ_FAULT, ReadOnce},
                      FaultCase{"WriteFile", Call::WriteFile, ERROR_DISK_FULL, WriteOnce},
                      FaultCase{"SetFilePointer", Call::SetFilePointer, ERROR_INVALID_PARAMETER, SeekOnce},
                      FaultCase{"SetFilePointerEx", Call::SetFilePointerEx, ERROR_NEGATIVE_SEEK, SeekExOnce},
                      FaultCase{"GetFileSize", Call::GetFileSize, ERROR_ACCESS_DENIED, SizeOnce},
                      FaultCase{"CreateIoCompletionPort", Call::CreateIoCompletionPort,
                                ERROR_NOT_ENOUGH_MEMORY, NewPortOnce},
                      FaultCase{"PostQueuedCompletionStatus", Call::PostQueuedCompletionStatus,
                                ERROR_INVALID_HANDLE, PostOnce},
                      FaultCase{"CreateThread", Call::CreateThread, ERROR_NOT_ENOUGH_MEMORY, ThreadOnce},
                      FaultCase{"GlobalAlloc", Call::GlobalAlloc, ERROR_OUTOFMEMORY, AllocOnce},
                      FaultCase{"GlobalLock", Call::GlobalLock, ERROR_INVALID_HANDLE, LockOnce},
                      FaultCase{"SetEndOfFile", Call::SetEndOfFile, ERROR_DISK_FULL, EndOnce},
                      FaultCase{"LockFileEx", Call::LockFileEx, ERROR_LOCK_VIOLATION, RangeLockOnce}),
    [](const auto& info) { return std::string(info.param.name); });

class FaultEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(WritePosix(dir_.File("f"), "abcdef"));
    }
    // Runs even when an assertion ends a test early, so an armed call cannot carry over into the
    // next one.
    void TearDown() override { win32_fault::Reset(); }
    ScratchDir dir_;
};

TEST_F(FaultEffectsTest, InjectedFailuresChangeNothing) {
    win32_fault::FailNthCall(Call::CreateFileW, 1, ERROR_ACCESS_DENIED);
    // CREATE_NEW would have created the file, so its absence shows that the failure struck before
    // any effect.
    EXPECT_EQ(CreateFileW(dir_.Wide("new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Exists(dir_.File("new")));

    Handle file = OpenFile(dir_.Wide("f"), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(file.valid());
    win32_fault::FailNthCall(Call::ReadFile, 1, ERROR_READ_FAULT);
    char buffer[3] = {};
    // A nonzero start makes it visible that the failed read sets the count to 0.
    DWORD count = 77;
    EXPECT_FALSE(ReadFile(file.get(), buffer, 3, &count, nullptr));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(ReadFile(file.get(), buffer, 3, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "abc");  // the failed read did not move the position
}

// The armed call ends the process before it does anything; the calls
// before it took effect.
TEST_F(FaultEffectsTest, ExitAtNthCallEndsTheProcessAtThatCall) {
    // The hook ends the whole process, so the armed calls run in a child and the test inspects its
    // exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Handle file = OpenFile(dir_.Wide("f"), GENERIC_WRITE, 0, OPEN_EXISTING);
        win32_fault::ExitAtNthCall(Call::WriteFile, 2, 42);
        DWORD count = 0;
        WriteFile(file.get(), "X", 1, &count, nullptr);
        WriteFile(file.get(), "Y", 1, &count, nullptr);
        // Reached only if the hook did not fire, and 0 then differs from the expected 42. _exit
        // skips destructors, so the child does not remove the directory the parent still needs.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    // Only "X" landed; had the second write run, the file would hold "XYcdef".
    EXPECT_EQ(win32_test::ReadPosix(dir_.File("f")), "Xbcdef");
}

TEST_F(FaultEffectsTest, ArmingOneKindLeavesTheOthersAlone) {
    Handle file = OpenFile(dir_.Wide("f"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    win32_fault::FailNthCall(Call::ReadFile, 1, ERROR_READ_FAULT);
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(file.get(), "x", 1, &count, nullptr));
    EXPECT_NE(GetFileSize(file.get(), nullptr), INVALID_FILE_SIZE);
    char byte = 0;
    EXPECT_FALSE(ReadFile(file.get(), &byte, 1, &count, nullptr));
    // Counting covers the other kinds too while one is armed: the write went through normally and
    // was still counted.
    EXPECT_EQ(win32_fault::CallCount(Call::WriteFile), 1u);
    EXPECT_EQ(win32_fault::CallCount(Call::ReadFile), 1u);
}

TEST_F(FaultEffectsTest, ResetDisarms) {
    win32_fault::FailNthCall(Call::GlobalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
    win32_fault::Reset();
    // Would be the armed first call if Reset had left the hook on; it succeeds, and the count
    // stays 0 because nothing is counted while off.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 8);
    EXPECT_NE(block, nullptr);
    GlobalFree(block);
    EXPECT_EQ(win32_fault::CallCount(Call::GlobalAlloc), 0u);
}

}  // namespace
