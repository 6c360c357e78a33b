// A library preloaded before the kernel stand-in (LD_PRELOAD) that stops a
// process just before its first exclusive lock, the writers' hold an edit
// takes: it creates WAVE_TEST_PAUSE_DIR/paused, then waits until a byte
// arrives through the FIFO WAVE_TEST_PAUSE_DIR/resume. So another writer can
// run whole at that moment and no other, without a sleep.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "win32/kernel.h"

extern "C" BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                                  OVERLAPPED* overlapped) {
    using Lock = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, DWORD, OVERLAPPED*);
    static const auto next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "LockFileEx"));
    static std::atomic<bool> paused{false};
    const char* dir = std::getenv("WAVE_TEST_PAUSE_DIR");
    if (dir != nullptr && (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 && !paused.exchange(true)) {
        const std::string folder = dir;
        const int mark = open((folder + "/paused").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (mark < 0) std::abort();
        close(mark);
        const int resume = open((folder + "/resume").c_str(), O_RDONLY);
        char byte;
        if (resume < 0 || read(resume, &byte, 1) != 1) std::abort();
        close(resume);
    }
    return next(file, flags, reserved, bytesLow, bytesHigh, overlapped);
}
