// A library preloaded before the kernel stand-in (LD_PRELOAD) whose
// CreateFileW cuts the file to WAVE_TEST_CUT_AT_OPEN bytes at the first open
// for unbuffered reads (the module's open of a file), then opens it as the
// stand-in does. A tool's own reading of the file before that sees it whole,
// so the file is cut between the two, at that moment and no other.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "win32/kernel.h"

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
                                     SECURITY_ATTRIBUTES* security, DWORD disposition,
                                     DWORD flagsAndAttributes, HANDLE templateFile) {
    using Open = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "CreateFileW"));
    static std::atomic<bool> cut{false};
    const char* size = std::getenv("WAVE_TEST_CUT_AT_OPEN");
    if (size != nullptr && path != nullptr && (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0 &&
        !cut.exchange(true)) {
        // The tests' paths are ASCII.
        std::string narrow;
        for (const auto* c = path; *c != 0; ++c) narrow.push_back(char(*c));
        if (truncate(narrow.c_str(), off_t(std::strtoll(size, nullptr, 10))) != 0) std::abort();
    }
    return next(path, access, shareMode, security, disposition, flagsAndAttributes, templateFile);
}
