// wavhost waveform: the overview picture of a file, drawn from one pass of
// the import selectors.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "channel_plan.h"
#include "command_input.h"
#include "commands.h"
#include "format_names.h"
#include "interrupt.h"
#include "level_scan.h"
#include "output_file.h"
#include "riff_walk.h"
#include "standard_output.h"
#include "target_checks.h"
#include "waveform_render.h"

namespace wavhost {
namespace {

// Turns a command line into a waveform picture. RunWaveform settles the picture format and the
// input, opens the output's work file, starts the session and has ScanChannels gather lane names
// and level columns in one pass. Picture then arranges these as lanes that point into the scans
// without copying them, DrawWaveform renders to the work path, and Commit puts the result at OUT.
// A step that refuses has already complained, and its exit code goes straight back to the caller.
constexpr const char kProse[] =
    "Draws the overview of FILE that an editor shows first: one lane per\n"
    "channel of the file in its own order (or per mono stream with --split), the\n"
    "minimum to maximum and the RMS of every pixel column, channel names and\n"
    "a time axis. OUT ending in .png is drawn as PNG, in .svg as SVG; any other\n"
    "name, and - (standard output), needs --format png or svg. The samples\n"
    "come through the module's import selectors in one pass; Ctrl-C stops it\n"
    "and writes nothing (exit code 130).";

// These defaults hold where an option is not given. The help texts in AddWaveformCommand state
// 1200, 120 and -60 again, so a change here has to be made there too.
struct WaveformOptions {
    std::string file;
    std::string out;
    std::string format;
    int width = 1200;
    int laneHeight = 120;
    bool db = false;
    double floorDb = -60;
    bool split = false;
};

// Splits at white space of any length, so no empty words arise. An empty text gives an empty list,
// which makes ScanChannels fall back to numbered names.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Only text is lowered before the comparison, so tail must be given in lower case: "A.PNG" matches
// ".png", but nothing matches ".PNG".
bool EndsWith(const std::string& text, const std::string& tail) {
    // Keeps the unsigned subtraction in the loop from wrapping round where text is the shorter
    // one.
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        // The cast matters for names with bytes above 127: as a negative char they would be
        // outside what tolower accepts.
        if (std::tolower((unsigned char)text[text.size() - tail.size() + i]) != tail[i]) return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a device counts as the device. A path that cannot be
// examined, such as a file yet to be made, gives false and is judged by its name.
bool ExistsAsNonRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// The picture's format from --format or OUT's name, in *format; the exit
// code of a refused command line, or nothing.
std::optional<int> ChooseFormat(const WaveformOptions& options, PictureFormat* format) {
    if (options.file.empty()) return UsageError("waveform", "expects one FILE");
    if (options.out.empty())
        return UsageError("waveform", "needs -o OUT.png or OUT.svg (-o - with --format for standard output)");
    // --format comes first and OUT's ending is looked at only without it: --format svg with -o
    // a.png draws SVG.
    std::optional<PictureFormat> chosen;
    if (options.format == "svg") chosen = PictureFormat::kSvg;
    if (options.format == "png") chosen = PictureFormat::kPng;
    if (!chosen && EndsWith(options.out, ".svg")) chosen = PictureFormat::kSvg;
    if (!chosen && EndsWith(options.out, ".png")) chosen = PictureFormat::kPng;
    if (!chosen && options.out == "-")
        return UsageError("waveform", "-o - (standard output) needs --format png or --format svg");
    if (const auto refusal = TerminalRefusal(options.out)) return UsageError("waveform", *refusal);
    // A directory or device is refused for what it is, whatever its name;
    // one that takes a picture (/dev/null) is given a PNG.
    if (!chosen && !ExistsAsNonRegularFile(options.out)) {
        return UsageError("waveform", "writes PNG or SVG, and '" + options.out +
                                          "' ends in neither .png nor .svg: name one of those, or say "
                                          "--format png or --format svg");
    }
    *format = chosen.value_or(PictureFormat::kPng);
    return std::nullopt;
}

// Every channel's columns, with the names its lanes take.
struct ScannedChannels {
    // The picture's lanes point into these scans, so this object has to stay alive and unchanged
    // until the drawing is done. The names follow the scans' channels in the same order.
    std::vector<LevelScan> scans;
    std::vector<std::string> names;
    double rate = 0;
    int64_t frames = 0;
};

// One pass over every channel of the file, through the mono streams where
// the outputs cannot carry them all (or wherever the module offers them,
// with --split); no lane for an output's padding. The exit code after
// complaining where it fails.
std::optional<ScannedChannels> ScanChannels(Session& session, const CommandInput& input,
                                            const WaveformOptions& options, int* exitCode) {
    *exitCode = kExitFailure;
    const std::string& name = input.Name();
    FileChannels file(session.GetHost(), session.Module());
    if (!OpenForEveryChannel(file, "waveform", input, options.split)) return std::nullopt;
    ScannedChannels scanned;
    const uint32_t channels = file.Channels();
    // A negative count becomes 0 and is refused below as no audio, instead of turning into a huge
    // number in the cast to uint64_t.
    scanned.frames = std::max<int64_t>(int64_t{file.Info().frameCount}, 0);
    scanned.rate = file.Info().sampleRate;
    // Written as a negated comparison so that a NaN rate is refused as well as zero and negative
    // ones. Picture divides by the rate and relies on this.
    if (channels == 0 || scanned.frames == 0 || !(scanned.rate > 0)) {
        Complain("waveform", name + ": no audio to draw (" + Counted(channels, "channel") + ", " +
                                 Counted(scanned.frames, "frame") + ")");
        return std::nullopt;
    }
    // The file's speakers where every channel is drawn in its order.
    const std::vector<std::string> speakers = Words(input.Format() ? FileLayout(*input.Format()) : "");
    // Speaker names are used for all lanes or for none. If the layout yields five words for six
    // channels, the lanes are called "ch 1" to "ch 6", since a partial match could put a name on
    // the wrong channel.
    const bool named = file.Plan().known && file.Missing() == 0 && speakers.size() == channels;
    for (uint32_t c = 0; c < channels; ++c)
        scanned.names.push_back(named ? speakers[c] : "ch " + std::to_string(c + 1));
    scanned.scans.emplace_back(channels, uint64_t(scanned.frames), uint32_t(PlotColumns(options.width)));
    std::string error;
    if (!scanned.scans.back().Run(file, "waveform", &error)) {
        Complain("waveform", name + ": " + error);
        return std::nullopt;
    }
    // Asked even after a successful Run, so that a Ctrl-C which did not make the scan fail still
    // ends without a picture.
    if (Interrupted()) {
        Complain("waveform", "interrupted; nothing written");
        *exitCode = kExitCancelled;
        return std::nullopt;
    }
    return scanned;
}

// The result borrows the columns of scanned, so a temporary must not be passed here.
WaveformPicture Picture(const WaveformOptions& options, const std::string& name,
                        const ScannedChannels& scanned) {
    WaveformPicture picture;
    picture.width = options.width;
    picture.laneHeight = options.laneHeight;
    picture.db = options.db;
    picture.floorDb = options.floorDb;
    // 96000 frames at 48000 Hz make 2 seconds.
    picture.seconds = double(scanned.frames) / scanned.rate;
    const std::size_t lanes = scanned.names.size();
    char title[512];
    // The title is cut at 511 bytes, so a very long file name costs the figures after it. Lengths
    // under 60 seconds are labelled with 0.001 as the second argument, longer ones with 1.
    std::snprintf(
        title, sizeof title, "%s  -  %.0f Hz, %zu %s, %s%s", BaseName(name).c_str(), scanned.rate, lanes,
        options.split ? "streams"
        : lanes == 1  ? "channel"
                      : "channels",
        TimeLabel(picture.seconds, picture.seconds < 60 ? 0.001 : 1).c_str(), options.db ? ", dBFS" : "");
    picture.title = title;
    // Runs on across the scans while c starts again at 0 in each one, so names needs one entry for
    // each channel of all scans together.
    std::size_t lane = 0;
    for (const LevelScan& scan : scanned.scans) {
        for (uint32_t c = 0; c < scan.Channels().size(); ++c)
            picture.lanes.push_back(Lane{scanned.names[lane++], &scan.Columns(c)});
    }
    return picture;
}

int RunWaveform(const WaveformOptions& options, const GlobalOptions& global) {
    PictureFormat format = PictureFormat::kPng;
    if (const std::optional<int> usage = ChooseFormat(options, &format)) return *usage;

    InterruptScope interruptible;
    CommandInput input;
    if (const std::optional<int> failed = input.Resolve("waveform", options.file)) return *failed;
    std::string error;
    // Has to come after Resolve, which settles the input's path, and before Create, which begins
    // work on OUT.
    if (const auto refusal = OverwriteRefusal(input.Path(), options.out))
        return UsageError("waveform", *refusal);
    OutputFile output;
    // Done ahead of the scan, so that an OUT that cannot be created is reported before the whole
    // file has been read.
    if (!output.Create(options.out, &error)) {
        Complain("waveform", error);
        return kExitFailure;
    }
    auto session = Session::Start(global.modulePath, kOnePassCacheBytes);
    if (!session) return kExitFailure;
    input.WarnSizes("waveform");

    int failed = kExitFailure;
    const std::optional<ScannedChannels> scanned = ScanChannels(*session, input, options, &failed);
    if (!scanned) return failed;
    const WaveformPicture picture = Picture(options, input.Name(), *scanned);
    // Commit runs only if the drawing succeeded, so a half-drawn picture does not replace OUT.
    if (!DrawWaveform(picture, format, output.WorkPath(), &error) || !output.Commit(&error)) {
        Complain("waveform", output.InTermsOfTarget(error));
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    // With -o - the picture itself goes to standard output, and this line would end up among its
    // bytes.
    if (!output.ToStandardOutput()) {
        std::printf("%s: %d pixels wide, %zu lane%s, %s\n", options.out.c_str(), options.width,
                    picture.lanes.size(), picture.lanes.size() == 1 ? "" : "s",
                    format == PictureFormat::kSvg ? "SVG" : "PNG");
    }
    return kExitOk;
}

}  // namespace

void AddWaveformCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "waveform", "draw a file's waveform as PNG or SVG", kProse);
    // The parser writes into these fields after this function has returned. The callback and the
    // run function each hold a copy of the pointer, which keeps them alive until the command has
    // run.
    auto options = std::make_shared<WaveformOptions>();
    command->add_option("FILE", options->file, "the file to draw (- for standard input)")->type_name("");
    command
        ->add_option(
            "-o,--output", options->out,
            "the picture to write: .png or .svg, or any name with --format (- for standard output, not a "
            "terminal)")
        ->type_name("OUT");
    // The check leaves only "png", "svg" or, without the option, an empty string for ChooseFormat
    // to tell apart.
    command
        ->add_option("--format", options->format,
                     "png or svg, whatever OUT ends in; needed for -o - and names that end in neither")
        ->type_name("FMT")
        ->check(CLI::IsMember({"png", "svg"}));
    command
        ->add_option("--width", options->width, "the picture's width in pixels, 160 to 16384 (default 1200)")
        ->type_name("PX")
        ->check(NumberBetween("a width in pixels", 160, 16384, true));
    command
        ->add_option("--lane-height", options->laneHeight,
                     "each lane's height in pixels, 24 to 2000 (default 120)")
        ->type_name("PX")
        ->check(NumberBetween("a height in pixels", 24, 2000, true));
    command->add_flag("--db", options->db, "a dBFS scale instead of a linear one");
    command->add_option("--floor", options->floorDb, "the bottom of the dBFS scale, -200 to -1 (default -60)")
        ->type_name("DB")
        ->check(NumberBetween("a level in dB", -200, -1));
    command->add_flag("--split", options->split, "one lane per mono stream the module presents");
    // Parsing only stores the work in line.run. The global options are read when that is called,
    // not when it is stored, and line must still exist then because it is captured by reference.
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunWaveform(*options, line.global); }; });
}

}  // namespace wavhost
