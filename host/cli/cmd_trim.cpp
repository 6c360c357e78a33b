// wavhost trim: the module copies a frame range of a file into a new WAV.
#include <signal.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "json_out.h"
#include "progress_bar.h"
#include "riff_walk.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Has the module copy N frames of IN, from FRAME on, unchanged into the new\n"
    "WAVE file OUT. Ctrl-C stops the copy and leaves OUT a valid, shorter file.\n"
    "Compressed files cannot be trimmed.";

struct TrimOptions {
    std::string file;
    std::optional<uint64_t> start;
    std::optional<uint64_t> frames;
    std::string out;
    bool json = false;
};

// Frames in one trim request are 32-bit.
constexpr uint64_t kMaxFrames = 0xFFFFFFFFull;
// The module copies 65536 frames a step; a shorter trim has no bar.
constexpr uint64_t kBarFromFrames = 4 * 65536;

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

struct Progress {
    ProgressBar bar;
};

// Called by the module after every copied chunk; 0 asks it to stop.
int32_t XIMPORT_CDECL OnTrimProgress(uint32_t framesDone, uint32_t, void* data) {
    static_cast<Progress*>(data)->bar.Update(framesDone);
    return interrupted ? 0 : 1;
}

// Ctrl-C during the copy sets the flag instead of ending the process, and
// the default handling comes back afterwards.
class InterruptScope {
public:
    InterruptScope() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previous_ {};
};

int RunTrim(const TrimOptions& options, const GlobalOptions& global) {
    if (options.file.empty()) return UsageError("trim", "expects one IN file");
    if (!options.start || !options.frames) return UsageError("trim", "needs --start FRAME and --frames N");
    if (options.out.empty()) return UsageError("trim", "needs -o OUT");
    const std::string& path = options.file;
    const std::optional<uint64_t>& start = options.start;
    const std::optional<uint64_t>& frames = options.frames;
    const std::string& out = options.out;
    const bool json = options.json;
    // The module deletes OUT before it writes it.
    if (SameFile(path, out)) return UsageError("trim", "OUT would overwrite IN");

    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;

    int32_t result = wave_import::resOk;
    bool cancelled = false;
    {
        host_app::ImportedFile file(session->GetHost(), session->Module());
        const int32_t opened = file.Open(path);
        if (opened != wave_import::resOk) {
            Complain("trim", "cannot open " + path + ": " + ResultText(opened));
            return kExitFailure;
        }
        const int32_t described = file.Describe(0);
        if (described != wave_import::resOk) {
            Complain("trim", path + ": " + ResultText(described));
            return kExitFailure;
        }
        const int32_t possible = file.CanTrim();
        if (possible != wave_import::resOk) {
            Complain("trim", path + ": " + ResultText(possible));
            return kExitFailure;
        }
        Progress progress{ProgressBar("trim", *frames, kBarFromFrames)};
        InterruptScope interruptible;
        result = file.Trim(uint32_t(*start), uint32_t(*frames), out, OnTrimProgress, &progress);
        cancelled = interrupted != 0;
    }

    // What was written is read back from OUT, as any reader of it would.
    std::string riffError;
    std::optional<uint64_t> written;
    if (const auto riff = WalkRiff(out, &riffError)) written = CountDataFrames(out, *riff);

    if (json) {
        Json report{{"result", result}, {"message", host_app::ResultMessage(result)}, {"output", out},
                    {"cancelled", cancelled}};
        report["framesWritten"] = written ? Json(*written) : Json(nullptr);
        PrintJson(report);
    } else {
        std::printf("Result         : %s\n", ResultText(result).c_str());
        std::printf("Output         : %s\n", out.c_str());
        if (written) {
            std::printf("Frames written : %llu\n", (unsigned long long)*written);
        } else {
            std::printf("Frames written : unknown (%s)\n", riffError.empty() ? "no data chunk" : riffError.c_str());
        }
        if (cancelled) std::printf("Cancelled      : yes\n");
    }
    if (result != wave_import::resOk) {
        Complain("trim", ResultText(result));
        return kExitFailure;
    }
    return cancelled ? kExitCancelled : kExitOk;
}

}  // namespace

void AddTrimCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "trim", "copy a frame range of a file into a new WAV file", kProse);
    auto options = std::make_shared<TrimOptions>();
    command->add_option("IN", options->file, "the file to copy from")->type_name("");
    command->add_option("--start", options->start, "first frame to copy")
        ->type_name("FRAME")
        ->check(WholeNumber("a frame number", kMaxFrames));
    command->add_option("--frames", options->frames, "frames to copy")
        ->type_name("N")
        ->check(WholeNumber("a count of frames", kMaxFrames));
    command->add_option("-o,--output", options->out, "the file to write (replaced if it exists)")->type_name("OUT");
    command->add_flag("--json", options->json, "print JSON instead of text");
    command->callback([&line, options] { line.run = [&line, options] { return RunTrim(*options, line.global); }; });
}

}  // namespace wavhost
