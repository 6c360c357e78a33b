#include "edit_open.h"

#include <chrono>
#include <cstdio>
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

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

int32_t OpenForEdit(host_app::ImportedFile& file, const std::string& path, const std::string& name,
                    double waitSeconds, const char* command) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    bool waiting = false;
    for (;;) {
        const int32_t opened = file.Open(path, /*readWrite=*/true);
        if (opened == wave_import::resOk) return opened;
        const bool held = GetLastError() == ERROR_SHARING_VIOLATION;
        if (!held) {
            Complain(command, OpenFailure(name, opened, true));
            return opened;
        }
        if (Interrupted()) {
            Complain(command, "interrupted while waiting for " + name + " to be free; nothing was changed");
            return opened;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Complain(command, name + " is busy: another program " +
                                  (waiting ? "still held it open after " + Seconds(waitSeconds) + " s"
                                           : std::string("holds it open")) +
                                  " (--wait SECONDS waits longer); nothing was changed");
            return opened;
        }
        if (!waiting) {
            Complain(command, name + " is open in another program; waiting up to " + Seconds(waitSeconds) +
                                  " s for it to be free");
            waiting = true;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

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
