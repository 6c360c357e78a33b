/*
 * Opens files that are about to be edited, and waits a limited time when another program holds
 * them. OpenForEdit and OpenHandleForEdit each hand OpenWaiting two callbacks, one that tries the
 * open and one that reports a refusal; the loop decides between trying again and giving up.
 * Failures on this path are reported to the user here, so callers need only act on the result.
 * WithOwnHandle stands apart: it tries once, prints nothing and lends its handle to a callback.
 */
#include "edit_open.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "cli_common.h"
#include "corvex/time_code.h"
#include "file_kind.h"
#include "interrupt.h"
#include "win32/kernel.h"

namespace wavhost {
namespace {

// Between tries: short beside a reader's work, long beside an open's cost.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

// %g drops trailing zeros, so 5.0 reads "5" and 0.5 reads "0.5".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Tries open until it succeeds, fails for a reason other than another
// program's hold, or the wait runs out; true once open succeeded.
bool OpenWaiting(const std::function<bool()>& open, const std::function<void()>& refused,
                 const std::string& name, double waitSeconds, const char* command) {
    // A steady clock, so that setting the system time neither shortens nor lengthens the wait.
    // Fractions of a second count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    bool waiting = false;
    for (;;) {
        if (open()) return true;
        // Read straight after the failed open, since any system call in between could replace the
        // error. This holds only if open itself leaves the last error of its failing call in
        // place.
        const bool held = GetLastError() == ERROR_SHARING_VIOLATION;
        if (!held) {
            refused();
            return false;
        }
        if (Interrupted()) {
            Complain(command, "interrupted while waiting for " + name + " to be free; nothing was changed");
            return false;
        }
        // Tested after a try, so even a wait of 0 makes one attempt. In that case waiting is still
        // false and the message says "holds it open" rather than naming a time.
        if (std::chrono::steady_clock::now() >= deadline) {
            Complain(command, name + " is busy: another program " +
                                  (waiting ? "still held it open after " + Seconds(waitSeconds) + " s"
                                           : std::string("holds it open")) +
                                  " (--wait SECONDS waits longer); nothing was changed");
            return false;
        }
        // Announced once, at the first held try, and not again on each round.
        if (!waiting) {
            Complain(command, name + " is open in another program; waiting up to " + Seconds(waitSeconds) +
                                  " s for it to be free");
            waiting = true;
        }
        // The sleep is not cut to the time left, so the last try may come up to about one interval
        // after the deadline. An interrupt is likewise noticed on the next round.
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace

int32_t OpenForEdit(host_app::ImportedFile& file, const std::string& path, const std::string& name,
                    double waitSeconds, const char* command) {
    int32_t opened = wave_import::resOk;
    // Both callbacks share opened by reference, so the refusal describes the latest try. The
    // returned bool can be ignored because opened carries the same outcome; after a timeout or an
    // interrupt it holds the last failing result.
    OpenWaiting([&] { return (opened = file.Open(path, /*readWrite=*/true)) == wave_import::resOk; },
                [&] { Complain(command, OpenFailure(name, opened, true)); }, name, waitSeconds, command);
    return opened;
}

HANDLE OpenHandleForEdit(const std::string& path, const std::string& name, double waitSeconds,
                         const char* command) {
    const std::u16string wide = host_app::ToUtf16(path);
    // Stays INVALID_HANDLE_VALUE when every try fails, which is what the caller must test for. A
    // valid handle is the caller's to close.
    HANDLE file = INVALID_HANDLE_VALUE;
    OpenWaiting(
        [&] {
            // Shared as the module shares a file it edits: readers that
            // share writing go on, one that does not holds the edit off.
            file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            return file != INVALID_HANDLE_VALUE;
        },
        [&] {
            // Fetched before the message is put together, while the failed open's error is still
            // the last one.
            const std::string reason = LastSystemError();
            Complain(command, "cannot open " + name + " for writing" + (reason.empty() ? "" : ": " + reason));
        },
        name, waitSeconds, command);
    return file;
}

// The handle is closed as soon as call returns, so call must not keep it. A failed open gives
// kVfwIoError without running call; otherwise call's own result is passed through.
int32_t WithOwnHandle(const std::string& path, bool forWriting, const std::function<int32_t(HANDLE)>& call) {
    const std::u16string wide = host_app::ToUtf16(path);
    const DWORD access = forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE file = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kVfwIoError;
    const int32_t result = call(file);
    CloseHandle(file);
    return result;
}

}  // namespace wavhost
