// The open selector: the reader's three handles, the access the host asked
// for, and failures that store nothing and leave no handle open.
#include <gtest/gtest.h>

#include <vector>

#include "io_fixture.h"

namespace io_test {
namespace {

constexpr ReaderSlot kHostMarker = 0x5A5A5A5A;

class OpenTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("data.bin");
        WritePatternFile(path, 5000);
    }

    // True when a handle that shares nothing can be opened: no handle of the
    // module is left on the file.
    bool NoHandleLeft() const {
        const std::u16string path16 = host_app::ToUtf16(path);
        HANDLE exclusive = CreateFileW(path16.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (exclusive == INVALID_HANDLE_VALUE) return false;
        CloseHandle(exclusive);
        return true;
    }

    std::string path;
};

TEST_F(OpenTest, AMissingFileFailsAndLeavesTheSlotAlone) {
    OpenFile file(host, dir.File("absent.wav"));
    file.slot = kHostMarker;
    EXPECT_EQ(file.Open(), resOpenFailed);
    EXPECT_EQ(file.slot, kHostMarker);
    EXPECT_EQ(wave_module::CompletionWorker::Snapshot().openReaders, 0);
    EXPECT_FALSE(wave_module::CompletionWorker::Snapshot().portOpen);
    file.slot = kNoReader;

    // The reader itself reports the system's reason.
    AsyncFileReader reader;
    reader.Init(Plinth::UTF16String(file.Path16().c_str()), 1, nullptr, nullptr, nullptr, nullptr,
                wave_module::kReaderBlockSize);
    EXPECT_EQ(reader.Open(GENERIC_READ, FILE_SHARE_READ), wave_module::WindowsError{ERROR_FILE_NOT_FOUND});
}

// A read-only open lets nobody else write the file while it is open; a
// read-write open gives the module a writable handle and lets others write.
TEST_F(OpenTest, TheAccessHandleHasTheAccessTheHostAskedFor) {
    struct Case {
        int32_t readWrite;
        bool moduleMayWrite;
        bool othersMayWrite;
    };
    for (const Case& c :
         {Case{kOpenReadOnly, false, false}, Case{kOpenReadWrite, true, true}, Case{2, false, false}}) {
        SCOPED_TRACE(c.readWrite);
        OpenFile file(host, path, c.readWrite);
        ASSERT_EQ(file.Open(), resOk);

        const uint8_t byte = 0x42;
        DWORD written = 0;
        EXPECT_EQ(WriteFile(file.Reader()->AccessHandle(), &byte, 1, &written, nullptr) != FALSE,
                  c.moduleMayWrite);

        HANDLE writer = CreateFileW(file.Path16().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer != INVALID_HANDLE_VALUE, c.othersMayWrite);
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }

        ASSERT_EQ(file.Close(), resOk);
        EXPECT_EQ(file.slot, kNoReader);
        EXPECT_TRUE(NoHandleLeft());
    }
}

// Whichever step fails, the selector answers 31, stores nothing, closes what
// the earlier steps opened and attaches nothing; a step that fails without an
// error number still fails.
TEST_F(OpenTest, AFailedStepClosesTheHandlesOfTheEarlierSteps) {
    struct Case {
        const char* what;
        win32_fault::Call call;
        uint32_t nth;
        DWORD error;
    };
    const Case cases[] = {
        {"direct handle", win32_fault::Call::CreateFileW, 1, ERROR_ACCESS_DENIED},
        {"overlapped handle", win32_fault::Call::CreateFileW, 2, ERROR_TOO_MANY_OPEN_FILES},
        {"access handle", win32_fault::Call::CreateFileW, 3, ERROR_SHARING_VIOLATION},
        {"access handle, no error number", win32_fault::Call::CreateFileW, 3, ERROR_SUCCESS},
        {"file size", win32_fault::Call::GetFileSize, 1, ERROR_INVALID_HANDLE},
        {"completion port", win32_fault::Call::CreateIoCompletionPort, 1, ERROR_NOT_ENOUGH_MEMORY},
        {"worker thread", win32_fault::Call::CreateThread, 1, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win32_fault::Reset();
        win32_fault::FailNthCall(c.call, c.nth, c.error);
        OpenFile file(host, path);
        file.slot = kHostMarker;
        EXPECT_EQ(file.Open(), resOpenFailed);
        EXPECT_EQ(file.slot, kHostMarker);
        file.slot = kNoReader;
        EXPECT_TRUE(NoHandleLeft());
        const auto status = wave_module::CompletionWorker::Snapshot();
        EXPECT_EQ(status.openReaders, 0);
        EXPECT_FALSE(status.portOpen);
        EXPECT_FALSE(status.running);

        // Nothing of the failure stays behind for the next open.
        win32_fault::Reset();
        ASSERT_EQ(file.Open(), resOk);
        std::vector<uint8_t> bytes(10);
        ASSERT_EQ(file.Reader()->ReadRange(4990, 10, bytes.data()), resOk);
        EXPECT_EQ(bytes, Pattern(4990, 10, 5000));
        file.Close();
    }
}

}  // namespace
}  // namespace io_test
