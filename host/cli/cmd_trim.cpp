// wavhost trim: the module copies a frame range of a file into a new WAV.
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "json_out.h"
#include "progress_bar.h"
#include "riff_walk.h"

namespace wavhost {
namespace {

constexpr const char kHelp[] =
    "Usage: wavhost trim IN --start FRAME --frames N -o OUT [--json]\n"
    "\n"
    "Has the module copy N frames of IN, from FRAME on, unchanged into the new\n"
    "WAVE file OUT. Ctrl-C stops the copy and leaves OUT a valid, shorter file.\n"
    "Compressed files cannot be trimmed.\n"
    "\n"
    "  --start FRAME     first frame to copy\n"
    "  --frames N        frames to copy\n"
    "  -o, --output OUT  the file to write (replaced if it exists)\n"
    "  --json            print JSON instead of text\n"
    "  --module PATH     the module file\n"
    "  -h, --help        show this help\n";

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

}  // namespace

int RunTrim(int argc, char** argv, const GlobalOptions& global) {
    static const option kOptions[] = {{"start", required_argument, nullptr, 'S'},
                                      {"frames", required_argument, nullptr, 'F'},
                                      {"output", required_argument, nullptr, 'o'},
                                      {"json", no_argument, nullptr, 'j'},
                                      {"module", required_argument, nullptr, 'm'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    std::optional<uint64_t> start;
    std::optional<uint64_t> frames;
    std::string out;
    bool json = false;
    std::string modulePath;
    ResetOptions();
    for (int c; (c = getopt_long(argc, argv, ":ho:", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'S':
                start = ParseUnsigned(optarg);
                if (!start || *start > kMaxFrames) {
                    return UsageError("trim", std::string("--start needs a frame number below 2^32, not '") + optarg + "'");
                }
                break;
            case 'F':
                frames = ParseUnsigned(optarg);
                if (!frames || *frames > kMaxFrames) {
                    return UsageError("trim", std::string("--frames needs a count below 2^32, not '") + optarg + "'");
                }
                break;
            case 'o': out = optarg; break;
            case 'j': json = true; break;
            case 'm': modulePath = optarg; break;
            case 'h': std::fputs(kHelp, stdout); return kExitOk;
            default: return BadOption("trim", c, argv);
        }
    }
    if (argc - optind != 1) return UsageError("trim", "expects exactly one IN file");
    if (!start || !frames) return UsageError("trim", "needs --start FRAME and --frames N");
    if (out.empty()) return UsageError("trim", "needs -o OUT");
    const std::string path = argv[optind];
    // The module deletes OUT before it writes it.
    if (SameFile(path, out)) return UsageError("trim", "OUT would overwrite IN");

    auto session = Session::Start(ModulePath(modulePath, global));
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

}  // namespace wavhost
