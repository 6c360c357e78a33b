// wavhost check: the conformance report of each file, one finding a line.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "conformance.h"
#include "file_collection.h"
#include "input_file.h"
#include "interrupt.h"
#include "json_out.h"
#include "ordered_work.h"
#include "progress_bar.h"
#include "standard_output.h"
#include "text_capture.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Reports where each FILE departs from what readers expect, one finding a\n"
    "line: \"FILE: SEVERITY CODE: what is wrong\", the peer readers measured to\n"
    "misread it, and whether 'wavhost repair' mends it. An error is a finding a\n"
    "reader gets the audio wrong by; a warning one a reader may. The codes are\n"
    "stable, for scripts: riff-size, data-size-past-end, data-size-zero,\n"
    "data-partial-frame, missing-pad-byte, trailing-bytes,\n"
    "fact-count, block-align, byte-rate, channel-mask, valid-bits, bext-size,\n"
    "bext-version, bext-range, ixml-parse, info-text, cue-size, cue-past-end,\n"
    "several-data-chunks, format-after-data, no-format-chunk, no-data-chunk,\n"
    "md5-size, md5-mismatch (an embedded checksum the audio no longer\n"
    "matches).\n"
    "Exit code 0 when no file has an error (warnings allowed), 1 when one has,\n"
    "2 for a wrong command line. --json prints one object per file (an array\n"
    "for several).";

// Filled in by the command line parser, then read by RunCheck and by the work on each file, which
// takes it as const because several files may be checked at once.
struct CheckOptions {
    std::vector<std::string> files;
    bool recursive = false;
    unsigned jobs = 0;  // 0: one a processor
    bool json = false;
};

std::string PeersText(const std::vector<std::string>& peers) {
    std::string text;
    for (const std::string& peer : peers) text += (text.empty() ? "" : ", ") + peer;
    return text;
}

// The peers are written even when there are none, as an empty array, so a script finds the same
// keys in every finding. The text report leaves an empty list out.
Json FindingJson(const Finding& finding) {
    return Json{{"severity", SeverityName(finding.severity)},
                {"code", finding.code},
                {"message", finding.message},
                {"peers_affected", finding.peers},
                {"repairable", finding.repairable}};
}

// One file's report; false when it has an error.
bool CheckFile(const std::string& argument, const CheckOptions& options, Json* out, std::FILE* text) {
    InputFile input;
    std::string error;
    Conformance report;
    // A name that cannot be resolved becomes a report with an error and no findings, so it passes
    // through the same output code as a file that was checked.
    if (!input.Resolve(argument, &error)) {
        report.error = error;
    } else {
        report = CheckConformance(input.Path());
    }
    // The name shown is the one the input goes by; where there is none, as may be after a failed
    // Resolve, the argument stands in for it.
    const std::string name = input.Name().empty() ? argument : input.Name();
    // In JSON a file's error travels inside its object; in text it goes to stderr at once, not
    // into the captured text, and so does not wait for the file's turn. "clean" needs no findings
    // at all, so a file with just a warning is neither clean nor in error.
    if (options.json) {
        Json findings = Json::array();
        for (const Finding& finding : report.findings) findings.push_back(FindingJson(finding));
        *out = Json{{"file", name},
                    {"clean", report.findings.empty() && report.error.empty()},
                    {"errors", report.HasErrors()},
                    {"repairable", report.Repairable()},
                    {"findings", std::move(findings)}};
        if (!report.error.empty()) (*out)["error"] = report.error;
    } else {
        if (!report.error.empty()) Complain("check", report.error);
        for (const Finding& finding : report.findings) {
            std::fprintf(text, "%s: %s %s: %s", name.c_str(), SeverityName(finding.severity),
                         finding.code.c_str(), finding.message.c_str());
            if (!finding.peers.empty())
                std::fprintf(text, " [misread by %s]", PeersText(finding.peers).c_str());
            if (finding.repairable) std::fprintf(text, " (repair mends it)");
            std::fprintf(text, "\n");
        }
        if (report.findings.empty() && report.error.empty()) std::fprintf(text, "%s: clean\n", name.c_str());
        if (report.Repairable())
            std::fprintf(text, "%s: 'wavhost repair %s' mends the findings marked so\n", name.c_str(),
                         name.c_str());
    }
    return !report.HasErrors();
}

// What the work on one file hands to the output step: json is filled with --json, text without it.
struct Checked {
    bool ok = false;
    Json json;
    std::string text;
};

int RunCheck(const CheckOptions& options) {
    if (options.files.empty()) return UsageError("check", "expects a FILE");
    InterruptScope interruptible;
    const FileCollection collection = CollectFiles(options.files, options.recursive);
    // An argument that could not be collected makes the exit code a failure, but the files that
    // were found are still checked.
    bool allOk = collection.errors.empty();
    for (const std::string& error : collection.errors) Complain("check", error);
    const std::vector<std::string>& files = collection.files;
    ProgressBar bar("files", files.size(), kCollectionBarFrom);
    bar.ShowRate("files");
    Json list = Json::array();
    // The first function does the work for file i and touches nothing shared but the options and
    // the file list. The second one changes allOk, list, standard output and the bar without a
    // lock, and counts on being called one at a time and in index order: bar.Update(i + 1) and the
    // order of the JSON array depend on it.
    RunInOrder<Checked>(
        files.size(), options.jobs != 0 ? options.jobs : Processors(),
        [&](std::size_t i) {
            Checked checked;
            // Each report is written to a stream of its own and printed whole later, so that lines
            // of files checked side by side do not mix. CheckFile's answer lands in checked.ok.
            checked.text = CaptureText(
                [&](std::FILE* text) { return CheckFile(files[i], options, &checked.json, text); },
                &checked.ok);
            return checked;
        },
        [&](std::size_t i, Checked& checked) {
            allOk = checked.ok && allOk;
            if (options.json) {
                list.push_back(std::move(checked.json));
            } else {
                std::fwrite(checked.text.data(), 1, checked.text.size(), stdout);
            }
            FlushStandardOutput();
            bar.Update(i + 1);
        },
        [] { return Interrupted(); });
    // After an interrupt the reports already printed as text stay, but the JSON list is dropped
    // whole, since it is printed in one piece below.
    if (Interrupted()) {
        Complain("check", "interrupted");
        return kExitCancelled;
    }
    // One result prints as a bare object, anything else as an array: two files give two entries,
    // and no files at all, when every argument failed to be collected, give an empty array.
    if (options.json) PrintJson(list.size() == 1 ? list.front() : list);
    return allOk ? kExitOk : kExitFailure;
}

}  // namespace

void AddCheckCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command =
        AddCommand(app, "check", "report where files depart from what readers expect", kProse);
    // The parser writes into these options after this function has returned, so the callbacks
    // share ownership of them. The callback does not check anything itself; it stores the run for
    // the caller to start once parsing is done.
    auto options = std::make_shared<CheckOptions>();
    command->add_option("FILE", options->files, "the files to check")->type_name("");
    command->add_flag("--json", options->json, "print JSON instead of text");
    AddCollectionOptions(command, &options->recursive, &options->jobs);
    command->callback([&line, options] { line.run = [options] { return RunCheck(*options); }; });
}

}  // namespace wavhost
