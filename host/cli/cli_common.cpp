/*
 * Holds what the commands share: starting and stopping the module, and turning codes, counts and
 * names into the text a user reads. Session::Start makes a host, loads the module and starts it,
 * in that order, and the destructor shuts the module down again. The message helpers build on each
 * other: UsageError prints through Complain, and MediaResultText falls back on ResultText for
 * codes it has no wording for. ParseUnsigned and SameFile print nothing and leave the complaint to
 * their caller.
 */
#include "cli_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "corvex/time_code.h"
#include "standard_output.h"

namespace wavhost {

std::unique_ptr<Session> Session::Start(const std::string& modulePath, std::size_t cacheBudgetBytes) {
    // The constructor is private, so std::make_unique cannot reach it. Owning the session from
    // here on lets every early return below clean up through the destructor.
    std::unique_ptr<Session> session(new Session);
    session->host_ = cacheBudgetBytes == 0 ? std::make_unique<host_app::Host>()
                                           : std::make_unique<host_app::Host>(cacheBudgetBytes);
    const std::string path = modulePath.empty() ? host_app::ModuleLibrary::DefaultPath() : modulePath;
    std::string error;
    session->module_ = host_app::ModuleLibrary::Load(path, &error);
    if (!session->module_) {
        std::fprintf(stderr, "wavhost: %s\n", error.c_str());
        return nullptr;
    }
    // Startup reports success as resStartupDone, so it is not compared with resOk as the calls on
    // files are.
    const int32_t started = session->module_->Startup();
    if (started != wave_import::resStartupDone) {
        std::fprintf(stderr, "wavhost: module %s did not start: %s\n", path.c_str(),
                     ResultText(started).c_str());
        return nullptr;
    }
    return session;
}

Session::~Session() {
    // module_ is null where Load failed. Shutdown has to run here, while the library is still
    // loaded: the members go after this body, in reverse order of declaration, so the module is
    // released before the host.
    if (module_) module_->Shutdown();
}

std::string ResultText(int32_t result) {
    return std::to_string(result) + " (" + host_app::ResultMessage(result) + ")";
}

void Complain(const char* command, const std::string& message) {
    if (ReaderGone()) return;
    std::fprintf(stderr, "wavhost %s: %s\n", command, message.c_str());
}

int UsageError(const char* command, const std::string& message) {
    Complain(command, message);
    std::fprintf(stderr, "Try 'wavhost %s --help'.\n", command);
    return kExitUsage;
}

std::optional<uint64_t> ParseUnsigned(const char* text) {
    // strtoull by itself skips leading blanks and takes a sign, and would turn "-1" into the
    // largest value. Asking for a digit first rules those out, and the empty string too.
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // A number past 64 bits sets errno to ERANGE, which is why errno is cleared before the call.
    // Text such as "12k" leaves end on the 'k'.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return uint64_t(value);
}

const char* SampleTypeName(uint32_t code) {
    switch (code) {
        case wave_import::kReportedSampleTypeUInt8: return "8-bit unsigned integer";
        case wave_import::kReportedSampleTypeInt16: return "16-bit signed integer";
        case wave_import::kReportedSampleTypeInt24: return "24-bit signed integer";
        case wave_import::kReportedSampleTypeInt32: return "32-bit signed integer";
        case wave_import::kReportedSampleTypeFloat32: return "32-bit float";
        case wave_import::kReportedSampleTypeCompressed: return "compressed, decoded to 16-bit";
        case wave_import::kReportedSampleTypeOther: return "other";
    }
    return "unknown";
}

std::string MediaResultText(int32_t result) {
    const char* message = nullptr;
    switch (result) {
        case kVfwBadArgument:
            message =
                "media library: bad argument (an INFO text with a NUL, a bext item under 602 bytes, ...)";
            break;
        case kVfwIoError: message = "media library: the file cannot be read or written"; break;
        case kVfwNotFound: message = "media library: the file has no such item"; break;
        case kVfwBufferTooSmall: message = "media library: the item is larger than the buffer"; break;
        case kVfwReadOnly: message = "media library: the file is open for reading only"; break;
        case kVfwProtectedChunk:
            message = "media library: that chunk belongs to the audio or the time code";
            break;
        case kVfwNotAtEnd:
            message =
                "media library: the file has bytes after its RIFF chunk, where the item would go, that are "
                "not left from an interrupted write";
            break;
        case kVfwNotWave: message = "media library: not a WAVE file"; break;
        case kVfwOutOfMemory: message = "media library: out of memory"; break;
        case kVfwBusy:
            message = "media library: another thread is writing the file through the same handle";
            break;
        case kVfwTooLarge:
            message =
                "media library: too large: the change would take the file past its size limit (4 GiB for a "
                "RIFF file), or an item is larger than can be held";
            break;
        case kVfwNoRoom:
            message =
                "media library: no room: the data chunk states a size of 0, so readers take everything after "
                "it as audio, and no filler before it fits the item";
            break;
        case kVfwAudioMoved:
            message = "media library: the audio no longer stands where it stood when it was measured";
            break;
    }
    // Codes without a case above, and any that are not negative, get the host's own wording
    // instead.
    if (message == nullptr || result >= 0) return ResultText(result);
    return std::to_string(result) + " (" + message + ")";
}

std::string Renamed(std::string message, const std::string& from, const std::string& to) {
    // An empty from would match at every position and the loop would not end as intended, so the
    // message goes back as it came.
    if (from.empty()) return message;
    // The search resumes after the inserted text, so a to that contains from is not replaced
    // again: "a" by "aa" turns "a" into "aa" and stops.
    for (std::size_t at = 0; (at = message.find(from, at)) != std::string::npos; at += to.size())
        message.replace(at, from.size(), to);
    return message;
}

std::string Counted(uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // stat follows symbolic links, so a link and its target compare as one file, as do two hard
    // links. A path that cannot be examined makes the answer false, even when both strings are
    // equal.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace wavhost
