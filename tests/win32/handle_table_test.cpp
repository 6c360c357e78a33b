// One table of handles for every kind of object: values that are never null
// or INVALID_HANDLE_VALUE, distinct while open, not handed out again at once
// after a close, and refused once closed.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "win32/kernel.h"

namespace {

using win32_test::ScratchDir;

DWORD WINAPI ReturnAtOnce(void*) { return 0; }

TEST(HandleTable, HandlesOfAllKindsAreDistinctValidValues) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<HANDLE> closable;
    for (int i = 0; i < 4; ++i) {
        closable.push_back(CreateFileW(dir.Wide("f" + std::to_string(i)).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, 0, nullptr));
        closable.push_back(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        closable.push_back(CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr));
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    std::vector<HANDLE> all = closable;
    all.push_back(memory);
    std::set<HANDLE> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());
    for (HANDLE handle : all) {
        EXPECT_NE(handle, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    }

    for (HANDLE handle : closable) EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(GlobalFree(memory), nullptr);
    // A closed handle's value does not come back for the next objects, so a
    // stale copy of it fails instead of reaching someone else's object.
    std::vector<HANDLE> later;
    for (int i = 0; i < 8; ++i) later.push_back(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    for (HANDLE handle : later) {
        EXPECT_EQ(std::count(all.begin(), all.end(), handle), 0);
        CloseHandle(handle);
    }
}

TEST(HandleTable, CloseRefusesWhatIsNotAnOpenHandle) {
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_TRUE(CloseHandle(port));
    int onTheStack = 0;
    const HANDLE notOpen[] = {nullptr, INVALID_HANDLE_VALUE, port, reinterpret_cast<HANDLE>(uintptr_t{3}),
                              &onTheStack};
    for (HANDLE handle : notOpen) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

}  // namespace
