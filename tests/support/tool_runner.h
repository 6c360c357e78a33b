// Running the independent tools (sox, ffmpeg, ffprobe, the host tool, the
// binutils) that write, read and inspect the tests' files.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wave_test {

// A path as one shell word; the tests' paths hold no quote.
inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a shell command line with its output discarded; true when it exits
// with 0.
inline bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct ToolOutput {
    int exitCode = -1;  // -1 when it could not start or did not exit
    std::string out;
};

// Runs a shell command line and collects its standard output; its standard
// error goes where the command line sends it, the test's log by default.
inline ToolOutput RunCapturing(const std::string& command) {
    ToolOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.out.append(buffer, got);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace wave_test
