// wavhost trim: the module copies a frame range of a file into a new WAV.
#include <algorithm>
#include <cstdio>
#include <string>

#include "commands.h"
#include "corvex/time_code.h"
#include "descriptive_metadata.h"
#include "file_kind.h"
#include "format_names.h"
#include "input_file.h"
#include "interrupt.h"
#include "json_out.h"
#include "output_file.h"
#include "progress_bar.h"
#include "riff_walk.h"
#include "standard_output.h"
#include "target_checks.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Has the module copy N frames of IN, from FRAME on, unchanged into the new\n"
    "WAVE file OUT. The range is cut at the end of IN; a start past the end is\n"
    "refused. OUT is written beside itself first and replaces OUT only when the\n"
    "copy succeeded; a failed copy leaves OUT as it was. Ctrl-C stops the copy\n"
    "and keeps the frames copied so far in a valid, shorter OUT (exit code 130).\n"
    "Compressed files cannot be trimmed. IN - reads standard input, OUT -\n"
    "writes standard output. OUT keeps IN's descriptive metadata (the broadcast\n"
    "extension with its time reference moved on by FRAME, iXML, the INFO tags),\n"
    "written through the module as a host writes it; --no-metadata leaves OUT\n"
    "bare.";

struct TrimOptions {
    std::string file;
    std::optional<uint64_t> start;
    std::optional<uint64_t> frames;
    std::string out;
    bool json = false;
    bool noMetadata = false;
};

// Frames in one trim request are 32-bit.
constexpr uint64_t kMaxFrames = 0xFFFFFFFFull;
// The module copies 65536 frames a step; a shorter trim has no bar.
constexpr uint64_t kBarFromFrames = 4 * 65536;

struct Progress {
    ProgressBar bar;
};

// Called by the module after every copied chunk.
int32_t XIMPORT_CDECL OnTrimProgress(uint32_t framesDone, uint32_t, void* data) {
    static_cast<Progress*>(data)->bar.Update(framesDone);
    return Interrupted() ? wave_import::kTrimProgressStop : wave_import::kTrimProgressGoOn;
}

// The frames a trim output holds, read back as any reader of it would.
std::optional<uint64_t> FramesIn(const std::string& path) {
    std::string error;
    const auto riff = WalkRiff(path, &error);
    return riff ? CountDataFrames(path, *riff) : std::nullopt;
}

int RunTrim(const TrimOptions& options, const GlobalOptions& global) {
    if (options.file.empty()) return UsageError("trim", "expects one IN file");
    if (!options.start || !options.frames) return UsageError("trim", "needs --start FRAME and --frames N");
    if (options.out.empty()) return UsageError("trim", "needs -o OUT (- for standard output)");
    if (const auto refusal = TerminalRefusal(options.out)) return UsageError("trim", *refusal);
    if (*options.frames == 0) return UsageError("trim", "--frames 0 asks for no frames");
    const uint64_t start = *options.start;
    const std::string& out = options.out;
    const bool json = options.json;

    InterruptScope interruptible;
    InputFile input;
    std::string error;
    if (!input.Resolve(options.file, &error)) {
        Complain("trim", error);
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    const std::string& path = input.Path();
    const std::string& name = input.Name();
    if (const auto refusal = OverwriteRefusal(path, out)) return UsageError("trim", *refusal);

    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;

    int32_t result = wave_import::resOk;
    uint64_t count = 0;
    OutputFile output;
    std::string failure;
    int32_t metadataResult = wave_import::resOk;
    std::string metadataFailure;
    {
        host_app::ImportedFile file(session->GetHost(), session->Module());
        const int32_t opened = file.Open(path);
        if (opened != wave_import::resOk) {
            Complain("trim", OpenFailure(name, opened, false));
            return kExitFailure;
        }
        const int32_t described = file.Describe(0);
        if (described != wave_import::resOk) {
            std::string walkError;
            const auto riff = WalkRiff(path, &walkError);
            Complain("trim",
                     name + " is " +
                         FileDescription(path, riff, riff ? ReadWaveFormat(path, *riff) : std::nullopt) +
                         "; the module refuses it: " + ResultText(described));
            return kExitFailure;
        }
        std::string walkError;
        if (const auto riff = WalkRiff(path, &walkError)) {
            for (const std::string& warning : SizeWarnings(*riff))
                Complain("trim", "warning: " + name + ": " + warning);
        }
        const int32_t possible = file.CanTrim();
        if (possible != wave_import::resOk) {
            Complain("trim", name + ": " + ResultText(possible) +
                                 (file.Info().sampleType == wave_import::kReportedSampleTypeCompressed
                                      ? "; compressed audio cannot be copied frame by frame"
                                      : ""));
            return kExitFailure;
        }
        // The range is checked as decode checks it: a start past the end is
        // refused, a count past the end is cut there.
        const int64_t frameCount = file.Info().frameCount;
        const uint64_t total = uint64_t(std::max<int64_t>(frameCount, 0));
        if (start > total) {
            Complain("trim", "--start " + std::to_string(start) + " is past the end (" +
                                 std::to_string(total) + " frames)");
            return kExitFailure;
        }
        count = std::min(*options.frames, total - start);
        if (count == 0) {
            Complain("trim", "the range holds no frames (the file has " + std::to_string(total) + ")");
            return kExitFailure;
        }
        if (!output.Create(out, &error)) {
            Complain("trim", error);
            return kExitFailure;
        }
        Progress progress{ProgressBar("trim", count, kBarFromFrames)};
        result = file.Trim(uint32_t(start), uint32_t(count), output.WorkPath(), OnTrimProgress, &progress);
        if (result != wave_import::resOk) failure = LastSystemError();
        if (result == wave_import::resOk && !options.noMetadata) {
            host_app::ImportedFile copy(session->GetHost(), session->Module());
            std::string item;
            const int32_t opened = copy.Open(output.WorkPath(), /*readWrite=*/true);
            metadataResult =
                opened == wave_import::resOk ? CopyDescriptiveMetadata(file, copy, start, &item) : opened;
            if (metadataResult != wave_import::resOk) {
                metadataFailure = metadataResult == kVfwTooLarge && opened == wave_import::resOk
                                      ? item + " is too large to copy (the limit is " +
                                            std::to_string(kLargestDescriptiveItem >> 20) +
                                            " MiB; --no-metadata leaves it out)"
                                      : (item.empty() ? "opening the copy" : "'" + item + "'") + ": " +
                                            (opened == wave_import::resOk ? MediaResultText(metadataResult)
                                                                          : ResultText(opened));
            }
        }
    }
    const bool cancelled = Interrupted();
    const std::optional<uint64_t> written = FramesIn(output.WorkPath());

    // Only a complete copy, or the valid part a Ctrl-C left, replaces OUT.
    bool kept = false;
    bool commitFailed = false;
    if (metadataResult != wave_import::resOk) {
        output.Discard();
        Complain("trim", "copying the metadata: " + metadataFailure + "; " + out + " was left as it was");
        return kExitFailure;
    }
    if (result == wave_import::resOk && written && *written > 0) {
        const bool part = *written < count;
        kept = part ? output.CommitPart(&error) : output.Commit(&error);
        commitFailed = !kept;
        if (commitFailed) Complain("trim", (part ? "interrupted: " : "") + error);
    } else {
        output.Discard();
    }

    if (json) {
        Json report{{"result", result},
                    {"message", host_app::ResultMessage(result)},
                    {"output", out},
                    {"cancelled", cancelled}};
        report["frames_requested"] = count;
        report["frames_written"] = kept && written ? Json(*written) : Json(0);
        report["kept"] = kept;
        report["metadata_copied"] = kept && !options.noMetadata;
        if (!output.ToStandardOutput()) PrintJson(report);
    } else if (!output.ToStandardOutput()) {
        std::printf("Result         : %s\n", ResultText(result).c_str());
        std::printf("Output         : %s\n", kept ? out.c_str() : "(none written)");
        std::printf("Frames written : %llu of %llu\n", (unsigned long long)(kept && written ? *written : 0),
                    (unsigned long long)count);
        if (cancelled) std::printf("Cancelled      : yes\n");
    }
    if (result != wave_import::resOk) {
        // The module reports only that the copy failed; what is left of the
        // work file shows how far it came.
        std::string step =
            !written ? "writing the output"
                     : "copying after frame " + std::to_string(*written) + " of " + std::to_string(count);
        Complain("trim", ResultText(result) + " while " + step + (failure.empty() ? "" : ": " + failure) +
                             "; " + out + " was left as it was");
        return kExitFailure;
    }
    if (!kept) {
        if (cancelled && !commitFailed)
            Complain("trim", "interrupted before any frame was copied; nothing written");
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    // Standard output carries the audio, so only stderr can say it is short.
    if (cancelled && output.ToStandardOutput() && written) {
        Complain("trim", "interrupted: " + std::to_string(*written) + " of " + std::to_string(count) +
                             " frames written to standard output");
    }
    return cancelled ? kExitCancelled : kExitOk;
}

}  // namespace

void AddTrimCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "trim", "copy a frame range of a file into a new WAV file", kProse);
    auto options = std::make_shared<TrimOptions>();
    command->add_option("IN", options->file, "the file to copy from (- for standard input)")->type_name("");
    command->add_option("--start", options->start, "first frame to copy")
        ->type_name("FRAME")
        ->check(WholeNumber("a frame number", kMaxFrames));
    command->add_option("--frames", options->frames, "frames to copy")
        ->type_name("N")
        ->check(WholeNumber("a count of frames", kMaxFrames));
    command
        ->add_option("-o,--output", options->out,
                     "the file to write (replaced if it exists; - for standard output, not a terminal)")
        ->type_name("OUT");
    command->add_flag("--json", options->json, "print JSON instead of text");
    command->add_flag("--no-metadata", options->noMetadata,
                      "write the audio alone, without IN's broadcast extension, iXML and INFO tags");
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunTrim(*options, line.global); }; });
}

}  // namespace wavhost
