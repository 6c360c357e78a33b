// wavhost info: the module's description of a file beside the tool's own
// reading of its header and chunks.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_csv.h"
#include "commands.h"
#include "file_collection.h"
#include "file_report.h"
#include "file_report_json.h"
#include "file_report_text.h"
#include "interrupt.h"
#include "json_out.h"
#include "ketch/feature.h"
#include "ordered_work.h"
#include "progress_bar.h"
#include "standard_output.h"
#include "text_capture.h"

namespace wavhost {
namespace {

// Registers the info command and runs it: the arguments become one list of files, workers build a
// report for each file against a shared session, and the reports are printed one at a time in list
// order. Parsing fills an options object and leaves a closure in the command line, so the work
// starts only when that closure is called. Each report is rendered in full, as JSON or as text,
// before it reaches the printing step. That step alone writes reports to standard output and
// gathers the failures that decide the exit code.
constexpr const char kProse[] =
    "Opens each FILE through the module and prints its description: what the\n"
    "file holds by its own header (container, codec, channels and their\n"
    "speakers, bit rate), then what the module presents (channels, sample\n"
    "rate, sample type, frames, duration, access flags, result), what it says\n"
    "of itself through the metadata and time code selectors (the time code,\n"
    "the broadcast extension, the iXML summary, the INFO tags by name and the\n"
    "cue points), then the file's RIFF chunks with their offsets and sizes.\n"
    "A header that disagrees with the file's size is a warning on stderr.\n"
    "Several files give one block each, or with --json one array of objects\n"
    "(--json-array gives an array for one file too);\n"
    "the exit code is 1 if any file failed. FILE - reads standard input.\n"
    "--levels reads every sample through the module, as waveform does, for\n"
    "each channel's peak, RMS and count of clipped samples (at or beyond full\n"
    "scale): every channel of the file in its own order, through the mono\n"
    "streams where the module's six outputs cannot carry it.\n"
    "--loudness measures those channels as EBU R 128 does (ITU-R BS.1770\n"
    "weighting by the file's speakers, and gating): integrated loudness in\n"
    "LUFS, loudness range in LU, true peak in dBTP, and the highest momentary\n"
    "and short-term loudness; with --split, each stream alone.\n"
    "With both, one pass through the audio serves the two.";

// Filled while the command line is parsed and only read after that, so the workers can share one
// copy through a const reference.
struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool jsonArray = false;
    bool jsonLines = false;
    bool csv = false;
    bool recursive = false;
    unsigned jobs = 0;  // 0: one a processor
    // --jsonl and --csv render from the JSON form of each file's report.
    bool Structured() const { return json || jsonLines || csv; }
    bool split = false;
    bool levels = false;
    bool loudness = false;
};

// One file's report as the collection's order needs it: its text or JSON,
// built on a worker, printed on the main thread in the files' order.
struct Report {
    // Starts false, so a report that was never gathered counts as a failure.
    bool ok = false;
    // Filled only when Structured() holds; otherwise text carries the report.
    Json json;
    std::string text;
};

// Runs on a worker: it hands back everything by value and leaves standard output alone, so files
// finishing out of order cannot mix their output.
Report DescribeToReport(Session& session, const std::string& file, const InfoOptions& options) {
    Report report;
    // The values go in by position and all three are bools, so a swapped order would still compile
    // and measure the wrong thing.
    const ReportRequest request{options.split, options.levels, options.loudness};
    const std::optional<FileReport> gathered = GatherFileReport(session, file, request);
    if (!gathered) return report;
    // A report with an error is still rendered below; only the exit code turns to failure.
    report.ok = gathered->resolved && gathered->error.empty();
    if (options.Structured()) {
        report.json = FileReportJson(*gathered);
    } else {
        bool printed = false;
        // The text printer wants a FILE*, so it writes into a capture and its output becomes a
        // string that can wait for its turn.
        report.text = CaptureText(
            [&](std::FILE* text) {
                PrintFileReport(*gathered, text);
                return true;
            },
            &printed);
    }
    return report;
}

int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
    if (options.files.empty()) return UsageError("info", "expects a FILE");
    // --json with --csv adds up to 2 and is refused. --json-array sets json as well, so it
    // conflicts with --jsonl and --csv too, while --json --json-array still counts 1.
    if (int(options.json) + int(options.jsonLines) + int(options.csv) > 1)
        return UsageError("info", "--json, --jsonl and --csv exclude each other");
    InterruptScope interruptible;
    const FileCollection collection = CollectFiles(options.files, options.recursive);
    // An argument that could not be collected does not stop the others, but the run ends with the
    // failure code even if every file found is fine.
    bool allOk = collection.errors.empty();
    for (const std::string& error : collection.errors) Complain("info", error);
    if (collection.files.empty()) return kExitFailure;
    const std::vector<std::string>& files = collection.files;
    // Only a measurement reads the audio through, so the one-pass cache is asked for just then.
    auto session =
        Session::Start(global.modulePath, options.levels || options.loudness ? kOnePassCacheBytes : 0);
    if (!session) return kExitFailure;
    // Set once, before the first worker opens a file, because the choice holds for the whole run.
    Ketch::Feature::SetMultipleSequences(options.split);

    // Many files take a bar of their own, which holds the line against the
    // bars of each file's measurement.
    ProgressBar bar("files", files.size(), kCollectionBarFrom);
    bar.ShowRate("files");
    if (options.csv) std::printf("%s\n", CatalogueCsvHeader().c_str());
    Json list = Json::array();
    RunInOrder<Report>(
        files.size(), options.jobs != 0 ? options.jobs : Processors(),
        [&](std::size_t i) { return DescribeToReport(*session, files[i], options); },
        [&](std::size_t i, Report& report) {
            // One failure keeps this false for the rest of the run.
            allOk = report.ok && allOk;
            // Reports that arrive after Ctrl-C are dropped whole.
            if (Interrupted()) return;
            if (options.json) {
                // Held back until the end, since one object or an array can only be chosen once
                // the list is complete.
                list.push_back(std::move(report.json));
            } else if (options.jsonLines) {
                std::printf("%s\n", JsonLine(report.json).c_str());
            } else if (options.csv) {
                std::printf("%s\n", CatalogueCsvRow(report.json).c_str());
            } else {
                // The blank line separates blocks, so the first file gets none.
                if (i > 0) std::printf("\n");
                std::fwrite(report.text.data(), 1, report.text.size(), stdout);
            }
            FlushStandardOutput();
            bar.Update(i + 1);
        },
        [] { return Interrupted(); });
    // Returns before the JSON is printed, so an interrupted --json run prints no partial array;
    // the other forms keep the reports already written.
    if (Interrupted()) {
        Complain("info", "interrupted");
        return kExitCancelled;
    }
    // One file gives one object, as scripts for a single file expect, unless
    // the script takes any number of files alike.
    if (options.json) PrintJson(list.size() == 1 && !options.jsonArray ? list.front() : list);
    return allOk ? kExitOk : kExitFailure;
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command =
        AddCommand(app, "info", "describe files: format, speakers, length, chunks, streams", kProse);
    // Shared, because parsing and the run happen after this function has returned; the closures
    // below keep the object alive, and the options bound to its fields rely on that.
    auto options = std::make_shared<InfoOptions>();
    command->add_option("FILE", options->files, "the files to describe")->type_name("");
    command->add_flag(
        "--split", options->split,
        "let the module present a file of more than two channels as one mono stream per channel; "
        "lists every stream and the module's notice");
    command->add_flag(
        "--levels", options->levels,
        "read every sample through the module: per channel the peak, the RMS and the clipped samples");
    command->add_flag(
        "--loudness", options->loudness,
        "measure each stream as EBU R 128 does: integrated loudness, loudness range, true peak, "
        "highest momentary and short-term loudness");
    command->add_flag("--json", options->json, "print JSON instead of text");
    command->add_flag("--jsonl", options->jsonLines, "print one JSON object a line, one line a file");
    command->add_flag(
        "--csv", options->csv,
        "print one CSV row a file of the core fields (file, duration, rate, channels, bits, codec, "
        "bext description, originator, origination, time reference, INFO title, artist, "
        "comment, embedded MD5)");
    AddCollectionOptions(command, &options->recursive, &options->jobs);
    command->add_flag_callback(
        "--json-array", [options] { options->json = options->jsonArray = true; },
        "print JSON, an array even for one file");
    // The global options are read when the closure runs, not here, so their final values apply.
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunInfo(*options, line.global); }; });
}

}  // namespace wavhost
