// wavhost trim: the module copies a frame range of a file into a new WAV.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "command_input.h"
#include "commands.h"
#include "corvex/time_code.h"
#include "descriptive_metadata.h"
#include "file_kind.h"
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
    "written through the module as a host writes it, and the cue points, labels\n"
    "and regions within the range, moved back by FRAME (a region cut at the\n"
    "range's ends); --no-metadata leaves OUT bare.";

// Filled by CLI11 while parsing and read by RunTrim afterwards. The two optionals let RunTrim tell
// a missing --start from --start 0, which is a valid first frame.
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

// Reaches OnTrimProgress as the untyped data pointer. RunTrim keeps it as a local that outlives
// the Trim call, so the pointer holds for every callback.
struct Progress {
    ProgressBar bar;
};

// Called by the module after every copied chunk.
int32_t XIMPORT_CDECL OnTrimProgress(uint32_t framesDone, uint32_t, void* data) {
    static_cast<Progress*>(data)->bar.Update(framesDone);
    // The return value is how Ctrl-C reaches the module: it is looked at once per chunk, so the
    // copy ends on a chunk boundary and not in the middle of a write.
    return Interrupted() ? wave_import::kTrimProgressStop : wave_import::kTrimProgressGoOn;
}

// The frames a trim output holds, read back as any reader of it would.
std::optional<uint64_t> FramesIn(const std::string& path) {
    // An empty result means the RIFF walk or the count failed, while 0 means a readable file
    // without frames; RunTrim words its messages by that difference. The walk's error text is
    // dropped.
    std::string error;
    const auto riff = WalkRiff(path, &error);
    return riff ? CountDataFrames(path, *riff) : std::nullopt;
}

// The command line's own faults, found before any file is read: the exit
// code to return, or nothing.
std::optional<int> TrimUsageError(const TrimOptions& options) {
    if (options.file.empty()) return UsageError("trim", "expects one IN file");
    if (!options.start || !options.frames) return UsageError("trim", "needs --start FRAME and --frames N");
    if (options.out.empty()) return UsageError("trim", "needs -o OUT (- for standard output)");
    if (const auto refusal = TerminalRefusal(options.out)) return UsageError("trim", *refusal);
    if (*options.frames == 0) return UsageError("trim", "--frames 0 asks for no frames");
    return std::nullopt;
}

// The frames to copy: the range is checked as decode checks it, a start
// past the end refused and a count past the end cut there. Nothing after
// complaining where the file cannot be trimmed or the range is empty.
std::optional<uint64_t> TrimmedFrames(host_app::ImportedFile& file, const std::string& name,
                                      const TrimOptions& options) {
    const int32_t possible = file.CanTrim();
    if (possible != wave_import::resOk) {
        Complain("trim", name + ": " + ResultText(possible) +
                             (file.Info().sampleType == wave_import::kReportedSampleTypeCompressed
                                  ? "; compressed audio cannot be copied frame by frame"
                                  : ""));
        return std::nullopt;
    }
    const uint64_t start = *options.start;
    const int64_t frameCount = file.Info().frameCount;
    const uint64_t total = uint64_t(std::max<int64_t>(frameCount, 0));
    if (start > total) {
        Complain("trim", "--start " + std::to_string(start) + " is past the end (" + std::to_string(total) +
                             " frames)");
        return std::nullopt;
    }
    const uint64_t count = std::min(*options.frames, total - start);
    if (count == 0) {
        Complain("trim", "the range holds no frames (the file has " + std::to_string(total) + ")");
        return std::nullopt;
    }
    return count;
}

// What the copy came to, before OUT is replaced.
struct TrimCopy {
    uint64_t count = 0;  // frames asked for, within the file
    int32_t result = wave_import::resOk;
    std::string failure;  // the system's reason where the copy failed
    int32_t metadataResult = wave_import::resOk;
    std::string metadataFailure;
};

// Copies IN's descriptive metadata onto the copy at work, through the module
// as a host writes it; the failure in words in copy.metadataFailure.
void CopyMetadata(Session& session, host_app::ImportedFile& file, const std::string& sourcePath,
                  const std::string& workPath, uint64_t start, TrimCopy& copy) {
    std::string item;
    int32_t opened = wave_import::resOk;
    {
        host_app::ImportedFile written(session.GetHost(), session.Module());
        opened = written.Open(workPath, /*readWrite=*/true);
        copy.metadataResult =
            opened == wave_import::resOk ? CopyDescriptiveMetadata(file, written, start, &item) : opened;
    }
    if (copy.metadataResult == wave_import::resOk) {
        // The media library writes the cue sheet once the module's hold on
        // the copy is gone; only the frames the copy holds keep their points.
        const uint64_t held = std::min(copy.count, FramesIn(workPath).value_or(0));
        copy.metadataResult = CopyCuePoints(sourcePath, workPath, uint32_t(start), uint32_t(held));
        if (copy.metadataResult == kVfwOk) return;
        copy.metadataFailure =
            "the cue points: " + MediaResultText(copy.metadataResult) + " (--no-metadata leaves them out)";
        return;
    }
    copy.metadataFailure =
        copy.metadataResult == kVfwTooLarge && opened == wave_import::resOk
            ? item + " is too large to copy (the limit is " + std::to_string(kLargestDescriptiveItem >> 20) +
                  " MiB; --no-metadata leaves it out)"
            : (item.empty() ? "opening the copy" : "'" + item + "'") + ": " +
                  (opened == wave_import::resOk ? MediaResultText(copy.metadataResult) : ResultText(opened));
}

// Opens IN, checks the range and has the module copy it into OUT's work
// file; nothing after complaining where it never began.
std::optional<TrimCopy> CopyRange(Session& session, const CommandInput& input, const TrimOptions& options,
                                  OutputFile& output) {
    host_app::ImportedFile file(session.GetHost(), session.Module());
    if (!input.OpenDescribed(file, "trim")) return std::nullopt;
    input.WarnSizes("trim");
    const std::optional<uint64_t> count = TrimmedFrames(file, input.Name(), options);
    if (!count) return std::nullopt;
    std::string error;
    if (!output.Create(options.out, &error)) {
        Complain("trim", error);
        return std::nullopt;
    }
    TrimCopy copy;
    copy.count = *count;
    const uint64_t start = *options.start;
    Progress progress{ProgressBar("trim", copy.count, kBarFromFrames)};
    copy.result =
        file.Trim(uint32_t(start), uint32_t(copy.count), output.WorkPath(), OnTrimProgress, &progress);
    if (copy.result != wave_import::resOk) copy.failure = LastSystemError();
    if (copy.result == wave_import::resOk && !options.noMetadata)
        CopyMetadata(session, file, input.Path(), output.WorkPath(), start, copy);
    return copy;
}

void PrintTrimReport(const TrimOptions& options, const TrimCopy& copy, bool cancelled, bool kept,
                     const std::optional<uint64_t>& written) {
    const uint64_t framesWritten = kept && written ? *written : 0;
    if (options.json) {
        Json report{{"result", copy.result},
                    {"message", host_app::ResultMessage(copy.result)},
                    {"output", options.out},
                    {"cancelled", cancelled}};
        report["frames_requested"] = copy.count;
        report["frames_written"] = framesWritten;
        report["kept"] = kept;
        report["metadata_copied"] = kept && !options.noMetadata;
        PrintJson(report);
        return;
    }
    std::printf("Result         : %s\n", ResultText(copy.result).c_str());
    std::printf("Output         : %s\n", kept ? options.out.c_str() : "(none written)");
    std::printf("Frames written : %llu of %llu\n", (unsigned long long)framesWritten,
                (unsigned long long)copy.count);
    if (cancelled) std::printf("Cancelled      : yes\n");
}

// What a failed copy left at OUT: the file that stood there, or nothing.
std::string WhatWasLeft(const OutputFile& output, const std::string& out) {
    if (output.TargetExisted() || output.ToStandardOutput()) return out + " was left as it was";
    return "nothing was written to " + out;
}

// Replaces OUT with the copy where it holds a whole copy, or the valid part
// a Ctrl-C left; says what came of it and returns the exit code.
int FinishTrim(const TrimOptions& options, const TrimCopy& copy, OutputFile& output) {
    const std::string& out = options.out;
    const bool cancelled = Interrupted();
    const std::optional<uint64_t> written = FramesIn(output.WorkPath());
    if (copy.metadataResult != wave_import::resOk) {
        output.Discard();
        Complain("trim", "copying the metadata: " + copy.metadataFailure + "; " + WhatWasLeft(output, out));
        return kExitFailure;
    }
    bool kept = false;
    bool commitFailed = false;
    if (copy.result == wave_import::resOk && written && *written > 0) {
        // An interrupted run keeps its work only where no file stood, even
        // when the signal came after the last frame.
        const bool part = cancelled || *written < copy.count;
        std::string error;
        kept = part ? output.CommitPart(&error) : output.Commit(&error);
        commitFailed = !kept;
        if (commitFailed) Complain("trim", (part ? "interrupted: " : "") + error);
    } else {
        output.Discard();
    }
    if (!output.ToStandardOutput()) PrintTrimReport(options, copy, cancelled, kept, written);
    if (copy.result != wave_import::resOk) {
        // The module reports only that the copy failed; what is left of the
        // work file shows how far it came.
        const std::string step = !written ? "writing the output"
                                          : "copying after frame " + std::to_string(*written) + " of " +
                                                std::to_string(copy.count);
        Complain("trim", ResultText(copy.result) + " while " + step +
                             (copy.failure.empty() ? "" : ": " + copy.failure) + "; " +
                             WhatWasLeft(output, out));
        return kExitFailure;
    }
    if (!kept) {
        if (cancelled && !commitFailed)
            Complain("trim", "interrupted before any frame was copied; nothing written");
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    // Standard output carries the audio, so only stderr can say it is short.
    if (cancelled && output.ToStandardOutput() && written) {
        Complain("trim", "interrupted: " + std::to_string(*written) + " of " + std::to_string(copy.count) +
                             " frames written to standard output");
    }
    return cancelled ? kExitCancelled : kExitOk;
}

int RunTrim(const TrimOptions& options, const GlobalOptions& global) {
    if (const std::optional<int> usage = TrimUsageError(options)) return *usage;
    InterruptScope interruptible;
    CommandInput input;
    if (const std::optional<int> failed = input.Resolve("trim", options.file)) return *failed;
    if (const auto refusal = OverwriteRefusal(input.Path(), options.out)) return UsageError("trim", *refusal);
    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    OutputFile output;
    const std::optional<TrimCopy> copy = CopyRange(*session, input, options, output);
    if (!copy) return kExitFailure;
    return FinishTrim(options, *copy, output);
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
    command->add_flag(
        "--no-metadata", options->noMetadata,
        "write the audio alone, without IN's broadcast extension, iXML, INFO tags and cue points");
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunTrim(*options, line.global); }; });
}

}  // namespace wavhost
