// wavhost decode: imports a file through the selectors and writes what the
// host received into a WAVE file.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "channel_plan.h"
#include "command_input.h"
#include "commands.h"
#include "format_names.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress_bar.h"
#include "riff_walk.h"
#include "sound_writer.h"
#include "standard_output.h"
#include "target_checks.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Imports FILE through the module and writes every channel of it into a WAVE\n"
    "file, in the file's own order with its own channel mask (extensible where\n"
    "the file has a mask or more than two channels): 32-bit float unless\n"
    "--encoding asks for integers, RF64 when the audio passes 4 GiB. Channels\n"
    "the module's six outputs cannot carry (7.1, more than six without a mask)\n"
    "come from its mono streams; the silent outputs that pad a layout to six\n"
    "are not written. --split writes one mono file per channel instead.\n"
    "FILE - reads standard input; -o - writes standard output once the file is\n"
    "complete. OUT is written beside itself first and replaces OUT only when\n"
    "complete; Ctrl-C keeps the frames decoded so far in a valid file and exits\n"
    "with 130.";

// Frames asked for in one selImportAudio request.
constexpr uint32_t kChunkFrames = 65536;
// Shorter work finishes before a bar would be read.
constexpr uint64_t kBarFromFrames = 4 * uint64_t(kChunkFrames);
// More files than this from one --split is asked for by --max-outputs.
constexpr uint64_t kDefaultMaxOutputs = 64;

// The range asked for. frames counts only while allFrames is false, so --frames 0 asks for no
// frames and is not mistaken for the default of going to the end.
struct Request {
    uint64_t start = 0;
    bool allFrames = true;
    uint64_t frames = 0;
};

struct DecodeOptions {
    std::string file;
    std::string out;
    Request request;
    Encoding encoding = Encoding::kFloat;
    bool split = false;
    uint64_t maxOutputs = kDefaultMaxOutputs;
};

std::string StreamPath(const std::string& out, uint32_t index) {
    std::string stem = out;
    if (stem.size() > 4) {
        std::string tail = stem.substr(stem.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (tail == ".wav") stem.resize(stem.size() - 4);
    }
    return stem + "-" + std::to_string(index) + ".wav";
}

// Imports count frames from start of every channel into the writers: one
// writer of all channels, or one mono writer per channel. False with the
// reason in *error; Ctrl-C ends it early, successfully.
bool ImportInto(FileChannels& file, std::vector<SoundWriter>& writers, uint64_t start, uint64_t count,
                std::string* error) {
    const uint32_t channels = file.Channels();
    // A sequential-only file restarts at frame 0 and continues from where the
    // last request ended, whatever position is asked for; so the frames
    // before the start are imported and dropped.
    const bool sequential = (file.Info().accessFlags & wave_import::kAccessSequentialOnly) != 0;
    const uint64_t skipped = sequential ? start : 0;
    uint64_t skip = skipped;
    int64_t position = sequential ? 0 : int64_t(start);
    uint64_t written = 0;
    std::vector<std::vector<float>> planar;
    std::vector<float> interleaved;
    ProgressBar bar("decode", skipped + count, kBarFromFrames);
    while (written < count && !Interrupted()) {
        const uint64_t wanted = skip > 0 ? skip : count - written;
        const auto frames = uint32_t(std::min<uint64_t>(wanted, kChunkFrames));
        const int32_t result = file.Import(position, frames, planar);
        if (result != wave_import::resOk) {
            *error = "import at frame " + std::to_string(position) + ": " + ResultText(result);
            return false;
        }
        position += frames;
        if (skip > 0) {
            skip -= frames;
        } else if (writers.size() == 1) {
            interleaved.resize(std::size_t(frames) * channels);
            for (uint32_t c = 0; c < channels; ++c) {
                const float* source = planar[c].data();
                float* destination = interleaved.data() + c;
                for (uint32_t f = 0; f < frames; ++f) destination[std::size_t(f) * channels] = source[f];
            }
            if (!writers[0].Write(interleaved.data(), frames, error)) return false;
            written += frames;
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                if (!writers[c].Write(planar[c].data(), frames, error)) return false;
            }
            written += frames;
        }
        bar.Update(skipped - skip + written);
    }
    return true;
}

// Imports every channel of the file and writes them to the targets: one
// file of every channel, or one mono file per channel; false after
// complaining.
bool DecodeChannels(FileChannels& file, const std::vector<std::string>& targets,
                    const DecodeOptions& options) {
    const Request& request = options.request;
    const wave_import::FileInfoRecord& info = file.Info();
    const uint32_t channels = file.Channels();
    const int64_t frameCount = info.frameCount;  // copied out of the packed record
    const int64_t total = std::max<int64_t>(frameCount, 0);
    // As trim checks it: a start at or past the end is refused, but an empty
    // file decodes from frame 0 to an empty file.
    if (request.start > 0 && request.start >= uint64_t(total)) {
        Complain("decode", "--start " + std::to_string(request.start) + " is past the end (" +
                               std::to_string(total) + " frames)");
        return false;
    }
    const uint64_t available = uint64_t(total) - request.start;
    const uint64_t count = request.allFrames ? available : std::min(request.frames, available);
    const long rate = std::lround(info.sampleRate);
    if (channels == 0 || channels > 0xFFFF || rate <= 0 || rate > 0x7FFFFFFF) {
        Complain("decode", "the module describes no audio a WAVE file can hold (" + std::to_string(channels) +
                               " channels at " + std::to_string(info.sampleRate) + " Hz)");
        return false;
    }
    // The file's own layout where every channel is written; channels left
    // out would make its mask name the wrong speakers.
    const ChannelPlan& plan = file.Plan();
    const bool whole = file.Missing() == 0;
    const bool extensible = whole ? plan.extensible : channels > 2;
    const uint32_t mask = whole ? plan.mask : 0;

    std::string error;
    std::vector<OutputFile> outputs(targets.size());
    std::vector<SoundWriter> writers(targets.size());
    bool ok = true;
    for (std::size_t t = 0; t < targets.size() && ok; ++t) {
        const bool mono = targets.size() > 1;
        ok = outputs[t].Create(targets[t], &error) &&
             writers[t].Open(outputs[t].WorkPath(), mono ? 1 : channels, uint32_t(rate), !mono && extensible,
                             mono ? 0 : mask, options.encoding, count, &error);
    }
    ok = ok && ImportInto(file, writers, request.start, count, &error);
    for (std::size_t t = 0; t < targets.size() && ok; ++t) ok = writers[t].Finish(&error);
    // Frames short of the count: Ctrl-C stopped the import, and a part
    // never replaces a file the user had. A Ctrl-C after the last frame
    // counts too, so that an interrupted run never leaves another file at OUT.
    const bool part = ok && (Interrupted() || writers.front().FramesWritten() < count);
    for (std::size_t t = 0; t < targets.size() && ok; ++t)
        ok = part ? outputs[t].CommitPart(&error) : outputs[t].Commit(&error);
    if (!ok) {
        // Each output names its file as the user named it.
        for (const OutputFile& output : outputs) error = output.InTermsOfTarget(error);
        Complain("decode", (part ? "interrupted: " : "") + error);
        return false;
    }
    uint64_t clipped = 0;
    for (const SoundWriter& writer : writers) clipped += writer.ClippedSamples();
    if (clipped > 0) {
        Complain("decode", "warning: " + std::to_string(clipped) + " samples clipped to " +
                               EncodingName(options.encoding));
    }
    // Standard output carries the audio, so the summary is not printed there.
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const SoundWriter& writer = writers[t];
        const uint32_t written = targets.size() > 1 ? 1 : channels;
        if (!outputs[t].ToStandardOutput()) {
            std::printf("%s: %llu frames, %u channel%s, %ld Hz, %s%s%s\n", targets[t].c_str(),
                        (unsigned long long)writer.FramesWritten(), written, written == 1 ? "" : "s", rate,
                        EncodingName(options.encoding), writer.Rf64() ? ", RF64" : "",
                        Interrupted() ? " (interrupted)" : "");
        } else if (Interrupted()) {
            Complain("decode", "interrupted: " + std::to_string(writer.FramesWritten()) + " of " +
                                   std::to_string(count) + " frames written to standard output");
        }
    }
    return true;
}

// The tool reads the header before the module opens the file: a file whose
// size changed in between (a writer still at work, a copy cut short) is
// decoded as the module found it, which is not what the header check said.
void WarnIfResized(const std::string& name, const std::string& path, const std::optional<RiffFile>& riff) {
    std::error_code error;
    const uintmax_t now = std::filesystem::file_size(path, error);
    if (!riff || error || now == riff->fileSize) return;
    Complain("decode", "warning: " + name + " changed while it was read (" + std::to_string(riff->fileSize) +
                           " bytes, then " + std::to_string(now) +
                           "): the decode holds what the module found");
}

int RunDecode(const DecodeOptions& options, const GlobalOptions& global) {
    if (options.file.empty()) return UsageError("decode", "expects one FILE");
    if (options.out.empty()) return UsageError("decode", "needs -o OUT.wav (- for standard output)");
    if (options.split && options.out == "-")
        return UsageError("decode", "--split writes several files, not -");
    if (const auto refusal = TerminalRefusal(options.out)) return UsageError("decode", *refusal);
    if (!options.request.allFrames && options.request.frames == 0)
        return UsageError("decode", "--frames 0 asks for no frames");
    const std::string& out = options.out;
    const bool split = options.split;

    InterruptScope interruptible;
    CommandInput input;
    if (const std::optional<int> failed = input.Resolve("decode", options.file)) return *failed;
    std::string error;
    const std::string& path = input.Path();
    const std::string& name = input.Name();
    if (const auto refusal = OverwriteRefusal(path, out)) return UsageError("decode", *refusal);

    auto session = Session::Start(global.modulePath, kOnePassCacheBytes);
    if (!session) return kExitFailure;
    input.WarnSizes("decode");

    FileChannels file(session->GetHost(), session->Module());
    if (!OpenForEveryChannel(file, "decode", input)) return kExitFailure;
    WarnIfResized(name, path, input.Riff());

    if (split && file.Channels() > options.maxOutputs) {
        // A crafted header can claim tens of thousands of channels, each a file.
        Complain("decode", "--split would write " + std::to_string(file.Channels()) +
                               " files, one per channel of " + name + "; more than " +
                               std::to_string(options.maxOutputs) + " need --max-outputs " +
                               std::to_string(file.Channels()));
        return kExitFailure;
    }
    // /dev/null takes every stream of a split itself: names built from it
    // would be new files in /dev.
    const bool discard = IsDiscardTarget(out);
    std::vector<std::string> targets;
    for (uint32_t c = 0; c < (split ? file.Channels() : 1); ++c)
        targets.push_back(split && !discard ? StreamPath(out, c) : out);
    for (const std::string& target : targets) {
        if (const auto refusal = OverwriteRefusal(path, target)) return UsageError("decode", *refusal);
    }
    if (!DecodeChannels(file, targets, options)) return Interrupted() ? kExitCancelled : kExitFailure;
    return Interrupted() ? kExitCancelled : kExitOk;
}

}  // namespace

void AddDecodeCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command =
        AddCommand(app, "decode", "import a file through the module into a WAVE file", kProse);
    auto options = std::make_shared<DecodeOptions>();
    command->add_option("FILE", options->file, "the file to import (- for standard input)")->type_name("");
    command
        ->add_option("-o,--output", options->out, "the file to write (- for standard output, not a terminal)")
        ->type_name("OUT");
    command->add_option("--start", options->request.start, "first frame to import (default 0)")
        ->type_name("N")
        ->check(WholeNumber("a frame number"));
    command
        ->add_option_function<uint64_t>(
            "--frames",
            [options](uint64_t frames) {
                options->request.frames = frames;
                options->request.allFrames = false;
            },
            "frames to import (default: to the end)")
        ->type_name("N")
        ->check(WholeNumber("a count of frames"));
    const std::map<std::string, Encoding> encodings = {{"s16", Encoding::kPcm16},
                                                       {"s24", Encoding::kPcm24},
                                                       {"s32", Encoding::kPcm32},
                                                       {"f32", Encoding::kFloat}};
    // By name only: the enumeration's numbers are no names a user gives.
    command
        ->add_option_function<std::string>(
            "-e,--encoding",
            [options, encodings](const std::string& name) { options->encoding = encodings.at(name); },
            "s16, s24 or s32 (integer PCM) or f32 (default)")
        ->type_name("ENC")
        ->check(CLI::IsMember({"s16", "s24", "s32", "f32"}));
    command->add_flag("--split", options->split,
                      "one mono file per channel of the file, named OUT-<channel>.wav");
    command
        ->add_option("--max-outputs", options->maxOutputs,
                     "the most files --split may write (default " + std::to_string(kDefaultMaxOutputs) + ")")
        ->type_name("N")
        ->check(WholeNumber("a count of files"));
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunDecode(*options, line.global); }; });
}

}  // namespace wavhost
