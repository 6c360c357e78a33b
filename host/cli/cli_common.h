// What every wavhost command shares: the loaded module with its host, exit
// codes and the wording of results.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host_app/host.h"

namespace wavhost {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,       // the module or a file refused the request
    kExitUsage = 2,         // the command line is wrong
    kExitCancelled = 130,   // interrupted by SIGINT, as shells report it
    kExitReaderGone = 141,  // standard output's reader went away: 128 + SIGPIPE
};

// A host cache for work that reads every block once, from the first to the
// last: blocks are not read again, and a small cache reuses its memory
// instead of touching new pages for every block.
inline constexpr std::size_t kOnePassCacheBytes = std::size_t(16) << 20;

struct GlobalOptions {
    std::string modulePath;  // empty: the module beside the host application
};

// A host with the module loaded and started; shut down and unloaded in the
// destructor. Files opened through it must be gone before it is.
class Session {
public:
    // Null after printing why on stderr. cacheBudgetBytes 0 keeps the host's
    // default block cache.
    static std::unique_ptr<Session> Start(const std::string& modulePath, std::size_t cacheBudgetBytes = 0);
    ~Session();

    host_app::Host& GetHost() { return *host_; }
    const host_app::ModuleLibrary& Module() const { return *module_; }

private:
    Session() = default;
    std::unique_ptr<host_app::Host> host_;
    std::unique_ptr<host_app::ModuleLibrary> module_;
};

// "30 (unsupported audio format)".
std::string ResultText(int32_t result);

// Prints "wavhost <command>: <message>" on stderr; nothing once the reader
// of standard output went away, which ends a command without a word.
void Complain(const char* command, const std::string& message);
// Prints the complaint and a pointer to --help; returns kExitUsage.
int UsageError(const char* command, const std::string& message);

// Whole decimal numbers only: no sign, no trailing text, no overflow.
std::optional<uint64_t> ParseUnsigned(const char* text);

// Names of the sample type codes a module reports.
const char* SampleTypeName(uint32_t code);

// The result of a metadata or time code request: those pass the media
// library's own codes through, which are negative like the suites'.
std::string MediaResultText(int32_t result);

// message with every from in it replaced by to: a temporary file's path by
// the name a user gave.
std::string Renamed(std::string message, const std::string& from, const std::string& to);

// "1 channel", "2 channels": a count with its noun, for messages.
std::string Counted(uint64_t count, const char* noun);

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace wavhost
