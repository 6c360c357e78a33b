// Running wavhost from a test without a shell: any file name passes as one
// argument, the run may take another user's identity, and a run whose
// progress goes to a stopped terminal stands still at a known point.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace wave_test {

inline std::string WavhostPath() { return std::string(WAVE_TEST_BIN_DIR) + "/wavhost"; }

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct WavhostResult {
    int exitCode = -1;  // 128 + N for a run that signal N ended
    std::string out;
    std::string err;
};

inline int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// How the child of a run is set up before it becomes wavhost.
struct RunSetup {
    std::optional<uid_t> user;  // run as this user (and group of the same number)
    int stdinFd = -1;           // -1: /dev/null
    int stderrFd = -1;          // -1: a file, returned in err
    std::string directory;      // the working directory; empty: the test's
};

// Forks and executes wavhost with arguments; stdout and stderr go to files
// in folder. The child's pid, or -1.
inline pid_t StartWavhost(const std::vector<std::string>& arguments, const std::string& folder,
                          const RunSetup& setup = {}) {
    std::vector<std::string> words = arguments;
    words.insert(words.begin(), "wavhost");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string tool = WavhostPath();
    const std::string outPath = folder + "/run.stdout";
    const std::string errPath = folder + "/run.stderr";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child != 0) return child;
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = setup.stdinFd >= 0 ? setup.stdinFd : open("/dev/null", O_RDONLY);
    const int err =
        setup.stderrFd >= 0 ? setup.stderrFd : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
    if (setup.user && (setgid(*setup.user) != 0 || setuid(*setup.user) != 0)) _exit(126);
    execv(tool.c_str(), argv.data());
    _exit(127);
}

// The run's exit code; it is killed if it has not ended within a minute,
// which only keeps a broken build from hanging.
inline int WaitForWavhost(pid_t child) {
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ExitCodeOf(status);
}

inline WavhostResult RunWavhost(const std::vector<std::string>& arguments, const std::string& folder,
                                const RunSetup& setup = {}) {
    WavhostResult result;
    const pid_t child = StartWavhost(arguments, folder, setup);
    if (child < 0) return result;
    result.exitCode = WaitForWavhost(child);
    result.out = FileText(folder + "/run.stdout");
    if (setup.stderrFd < 0) result.err = FileText(folder + "/run.stderr");
    return result;
}

// A run whose standard error is a terminal with its output stopped, as
// Ctrl-S stops it: the first redraw of the progress bar, which comes after
// the first block of work, waits there until the terminal is started
// again. So a signal sent meanwhile arrives part-way through, at the same
// point every time. The work must be long enough to get a bar.
class StoppedTerminalRun {
public:
    StoppedTerminalRun(const std::vector<std::string>& arguments, const std::string& folder)
        : folder_(folder) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (name == nullptr) return;
        terminal_ = open(name, O_RDWR | O_NOCTTY);
        if (terminal_ < 0) return;
        const char stop = '\x13';  // the terminal's STOP character, IXON being on
        if (write(master_, &stop, 1) != 1) return;
        RunSetup setup;
        setup.stderrFd = terminal_;
        pid_ = StartWavhost(arguments, folder, setup);
    }
    ~StoppedTerminalRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
        if (master_ >= 0) close(master_);
    }

    pid_t Pid() const { return pid_; }

    // Until one of the run's threads waits in a write to its standard error.
    bool WaitUntilBlocked() const {
        return pid_ > 0 && Eventually([this] { return BlockedInWrite(); });
    }

    // Sends signal, waits until the run has taken it, then starts the
    // terminal again; the run's exit code once it ended.
    int SignalAndFinish(int signal) {
        kill(pid_, signal);
        if (signal != SIGKILL) Eventually([this, signal] { return !Pending(signal); });
        const char start = '\x11';
        if (write(master_, &start, 1) != 1) return -1;
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) return -1;
            pollfd readable{master_, POLLIN, 0};
            char drained[4096];
            if (poll(&readable, 1, 5) > 0 && read(master_, drained, sizeof drained) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ended_ = true;
        return ExitCodeOf(status);
    }

private:
    bool BlockedInWrite() const {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::istringstream call(FileText(task.path().string() + "/syscall"));
            std::string number, fd;
            call >> number >> fd;
            // write(2) of the i386 ABI wavhost is built for, on descriptor 2.
            if (number == "4" && fd == "0x2") return true;
        }
        return false;
    }

    // Whether signal still waits for the process or one of its threads.
    bool Pending(int signal) const {
        const uint64_t bit = uint64_t(1) << (signal - 1);
        const std::string base = "/proc/" + std::to_string(pid_);
        auto pendingIn = [bit](const std::string& status, const char* key) {
            std::istringstream lines(FileText(status));
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(key, 0) == 0)
                    return (std::stoull(line.substr(std::string(key).size()), nullptr, 16) & bit) != 0;
            }
            return false;
        };
        if (pendingIn(base + "/status", "ShdPnd:")) return true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(base + "/task", error)) {
            if (pendingIn(task.path().string() + "/status", "SigPnd:")) return true;
        }
        return false;
    }

    std::string folder_;
    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
};

}  // namespace wave_test
