// The host libraries' Windows pieces on the real system (the module
// object's resource lookup, the disk buffer size), and the places where Wine
// departs from the documented Windows rules, each with the side the code
// and the Linux stand-ins follow:
// - FILE_FLAG_NO_BUFFERING: Windows refuses offsets, lengths and buffers
//   that are not whole sectors (ERROR_INVALID_PARAMETER); Wine accepts them.
//   The stand-in keeps the documented rule, and its tests and the module's
//   hold the module to aligned transfers; here they would pass unaligned.
// - Byte-range locks: Windows checks every read and write of another handle
//   against a lock (mandatory locking); Wine checks only other locks. The
//   stand-in does the same as Wine, by its stated rule (locks bind only
//   lockers), and the host library takes a lock before every write, so
//   neither difference reaches the module. Lock against lock, Wine keeps
//   the rule, in one process and between two, as the stand-in does.
// - A completion port closed under a waiter: Windows wakes it (FALSE with
//   ERROR_ABANDONED_WAIT_0); Wine leaves it blocked. The stand-in wakes it.
//   The module's worker never relies on either: it posts a packet to stop
//   the waiter, then closes the port.
// Each departure is checked below, so that a Wine that changes is seen and
// this list kept true.
#include <windows.h>

#include <string>

#include "tarn/disk_utils.h"
#include "tarn/module.h"
#include "wine_support.h"

namespace wine_test {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = host_app::ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

class ModuleObject : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = LoadLibraryW(Wide(host_app::ModuleLibrary::DefaultPath()).c_str());
        ASSERT_NE(image_, nullptr);
    }
    void TearDown() override {
        if (image_ != nullptr) FreeLibrary(image_);
    }
    HMODULE image_ = nullptr;
};

// The bytes found in the loaded DLL are the resource files of the source
// tree, whatever case the type is asked in.
TEST_F(ModuleObject, FindsEachResourceAsTheSourceFileHasIt) {
    Tarn::Module::Ptr module;
    ASSERT_EQ(Tarn::Module::Create(image_, &module), Tarn::Module::kCreated);
    struct Case {
        const char16_t* type;
        uint32_t id;
        const char* file;
    };
    const Case cases[] = {{u"IMPT", 1000, "IMPT_1000.bin"},
                          {u"type", 1000, "TYPE_1000.bin"},
                          {u"Text", 10000, "TEXT_10000.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes expected = ReadBytes(std::string(WAVE_TEST_SOURCE_DIR) + "/module/resources/" + c.file);
        ASSERT_FALSE(expected.empty());
        uint32_t size = 0;
        const auto* bytes = static_cast<const uint8_t*>(module->FindResource(c.id, c.type, &size));
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(Bytes(bytes, bytes + size) == expected);
        module->ReleaseResource(bytes);
    }
    uint32_t size = 0;
    EXPECT_EQ(module->FindResource(1001, u"IMPT", &size), nullptr);
    EXPECT_EQ(module->FindResource(1000, u"IMPTX", &size), nullptr);
    EXPECT_EQ(module->OutstandingResources(), 0);
}

TEST_F(ModuleObject, AnAddressOutsideEveryImageHasNone) {
    void* heap = HeapAlloc(GetProcessHeap(), 0, 64);
    ASSERT_NE(heap, nullptr);
    Tarn::Module::Ptr module;
    EXPECT_EQ(Tarn::Module::Create(heap, &module), Tarn::Module::kNoImage);
    HeapFree(GetProcessHeap(), 0, heap);
}

TEST(DiskBufferSize, WholeSectorsOfThePathsVolume) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    struct Case {
        std::string path;
        bool found;
    };
    const Case cases[] = {
        {Fixture("pcm16.wav"), true},                    // an existing file
        {scratch.File("not-yet.wav"), true},             // a new file in an existing folder
        {scratch.File("no-folder/not-yet.wav"), false},  // a folder that does not exist
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::u16string path = host_app::ToUtf16(c.path);
        uint32_t size = 0;
        SetLastError(0);
        const int32_t result = Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(path.c_str(), &size);
        if (c.found) {
            ASSERT_EQ(result, 0);
            EXPECT_GE(size, 4096u);
            EXPECT_EQ(size & (size - 1), 0u);
        } else {
            EXPECT_LT(result, 0);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
        }
    }
}

class WineDeparture : public ::testing::Test {
protected:
    ScratchFolder scratch_;
};

TEST_F(WineDeparture, UnbufferedReadsNeedNoAlignment) {
    HANDLE file = CreateFileW(Wide(Fixture("long.wav")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    void* buffer = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(SetFilePointer(file, 1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    DWORD got = 0;
    // Windows: FALSE, ERROR_INVALID_PARAMETER.
    EXPECT_TRUE(ReadFile(file, static_cast<char*>(buffer) + 1, 3, &got, nullptr));
    EXPECT_EQ(got, 3u);
    VirtualFree(buffer, 0, MEM_RELEASE);
    CloseHandle(file);
}

TEST_F(WineDeparture, LocksBindLockersOnly) {
    ASSERT_TRUE(scratch_.ok());
    const std::wstring path = Wide(scratch_.File("locked.bin"));
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW, 0, nullptr);
    HANDLE b =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    OVERLAPPED atA{}, atB{};
    ASSERT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &atA));
    // Lock against lock: kept.
    EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &atB));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));
    // A write into the range without a lock. Windows: FALSE,
    // ERROR_LOCK_VIOLATION.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(b, "x", 1, &written, nullptr));
    UnlockFileEx(a, 0, 100, 0, &atA);
    CloseHandle(b);
    CloseHandle(a);
}

HANDLE waitedPort = nullptr;
DWORD WINAPI WaitOnPort(void*) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    GetQueuedCompletionStatus(waitedPort, &bytes, &key, &overlapped, INFINITE);
    return 0;
}

TEST_F(WineDeparture, ClosingAPortLeavesItsWaiterBlocked) {
    waitedPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(waitedPort, nullptr);
    HANDLE waiter = CreateThread(nullptr, 0, WaitOnPort, nullptr, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    // Long enough for the waiter to be inside the wait; if it is not yet,
    // the wait fails on the closed handle and the check below fails.
    Sleep(300);
    CloseHandle(waitedPort);
    // Windows: the waiter returns at once. The thread is left blocked; the
    // process's end takes it.
    EXPECT_EQ(WaitForSingleObject(waiter, 1000), DWORD(WAIT_TIMEOUT));
    CloseHandle(waiter);
}

}  // namespace
}  // namespace wine_test
