// wavhost decode: imports a file through the selectors and writes what the
// host received as a 32-bit float WAV.
#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "ketch/feature.h"
#include "progress_bar.h"
#include "riff_walk.h"
#include "wav_writer.h"

namespace wavhost {
namespace {

constexpr const char kHelp[] =
    "Usage: wavhost decode FILE -o OUT.wav [--start N] [--frames N] [--split]\n"
    "\n"
    "Imports FILE through the module and writes the samples the host received\n"
    "as a 32-bit float WAV file. Files of more than two channels get a channel\n"
    "mask; the module's six-channel layout is written in WAVE speaker order.\n"
    "\n"
    "  -o, --output OUT  the file to write\n"
    "  --start N         first frame to import (default 0)\n"
    "  --frames N        frames to import (default: to the end)\n"
    "  --split           one mono file per stream the module presents,\n"
    "                    named OUT-<stream>.wav\n"
    "  --module PATH     the module file\n"
    "  -h, --help        show this help\n";

// Frames asked for in one selImportAudio request.
constexpr uint32_t kChunkFrames = 65536;
// Shorter work finishes before a bar would be read.
constexpr uint64_t kBarFromFrames = 4 * uint64_t(kChunkFrames);
constexpr int32_t kMaxStreams = 65536;

struct Request {
    uint64_t start = 0;
    bool allFrames = true;
    uint64_t frames = 0;
};

// Outputs 0..5 of the module's layout (front left, front right, back left,
// back right, front centre, LFE) in WAVE order FL FR FC LFE BL BR.
constexpr std::array<uint32_t, 6> kSixChannelToWave = {0, 1, 4, 5, 2, 3};
constexpr uint32_t kSixChannelMask = 0x3F;

// The module lays channels out from the mask for an extensible file of more
// than one channel whose mask names more than the front pair.
bool ModuleUsesMaskLayout(const std::optional<WaveFormat>& format) {
    return format && format->tag == 0xFFFE && format->channels > 1 && format->channelMask > 3;
}

std::string StreamPath(const std::string& out, int32_t index) {
    std::string stem = out;
    if (stem.size() > 4) {
        std::string tail = stem.substr(stem.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (tail == ".wav") stem.resize(stem.size() - 4);
    }
    return stem + "-" + std::to_string(index) + ".wav";
}

// Imports count frames from start into the writer, in the writer's channel
// order; false with the reason in *error.
bool ImportInto(host_app::ImportedFile& file, FloatWavWriter& writer, const std::vector<uint32_t>& order,
                uint64_t start, uint64_t count, std::string* error) {
    const uint32_t channels = uint32_t(order.size());
    // A sequential-only file restarts at frame 0 and continues from where the
    // last request ended, whatever position is asked for; so the frames
    // before the start are imported and dropped.
    const bool sequential = (file.Info().accessFlags & 1) != 0;
    const uint64_t skipped = sequential ? start : 0;
    uint64_t skip = skipped;
    int64_t position = sequential ? 0 : int64_t(start);
    uint64_t written = 0;
    std::vector<std::vector<float>> planar;
    std::vector<float> interleaved;
    ProgressBar bar("decode", skipped + count, kBarFromFrames);
    while (written < count) {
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
        } else {
            interleaved.resize(std::size_t(frames) * channels);
            for (uint32_t c = 0; c < channels; ++c) {
                const float* source = planar[order[c]].data();
                float* destination = interleaved.data() + c;
                for (uint32_t f = 0; f < frames; ++f) destination[std::size_t(f) * channels] = source[f];
            }
            if (!writer.Write(interleaved.data(), frames, error)) return false;
            written += frames;
        }
        bar.Update(skipped - skip + written);
    }
    return true;
}

// Imports the described stream and writes it to out; false after complaining.
bool DecodeStream(host_app::ImportedFile& file, const std::string& out, const Request& request, bool maskLayout) {
    const wave_import::FileInfoRecord& info = file.Info();
    const uint32_t channels = info.channelCount;
    const int64_t frameCount = info.frameCount;  // copied out of the packed record
    const int64_t total = std::max<int64_t>(frameCount, 0);
    if (request.start > uint64_t(total)) {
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

    std::vector<uint32_t> order(channels);
    for (uint32_t c = 0; c < channels; ++c) order[c] = c;
    uint32_t mask = DefaultChannelMask(uint16_t(channels));
    if (maskLayout && channels == kSixChannelToWave.size()) {
        std::copy(kSixChannelToWave.begin(), kSixChannelToWave.end(), order.begin());
        mask = kSixChannelMask;
    }

    std::string error;
    FloatWavWriter writer;
    if (!writer.Open(out, uint16_t(channels), uint32_t(rate), mask, &error) ||
        !ImportInto(file, writer, order, request.start, count, &error) || !writer.Finish(&error)) {
        writer.Discard();
        Complain("decode", error);
        return false;
    }
    std::printf("%s: %llu frames, %u channel%s, %ld Hz\n", out.c_str(), (unsigned long long)writer.FramesWritten(), channels,
                channels == 1 ? "" : "s", rate);
    return true;
}

}  // namespace

int RunDecode(int argc, char** argv, const GlobalOptions& global) {
    static const option kOptions[] = {{"output", required_argument, nullptr, 'o'},
                                      {"start", required_argument, nullptr, 'S'},
                                      {"frames", required_argument, nullptr, 'F'},
                                      {"split", no_argument, nullptr, 's'},
                                      {"module", required_argument, nullptr, 'm'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    Request request;
    std::string out;
    bool split = false;
    std::string modulePath;
    ResetOptions();
    for (int c; (c = getopt_long(argc, argv, ":ho:", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'o': out = optarg; break;
            case 'S': {
                const auto value = ParseUnsigned(optarg);
                if (!value) return UsageError("decode", std::string("--start needs a frame number, not '") + optarg + "'");
                request.start = *value;
                break;
            }
            case 'F': {
                const auto value = ParseUnsigned(optarg);
                if (!value) return UsageError("decode", std::string("--frames needs a count, not '") + optarg + "'");
                request.frames = *value;
                request.allFrames = false;
                break;
            }
            case 's': split = true; break;
            case 'm': modulePath = optarg; break;
            case 'h': std::fputs(kHelp, stdout); return kExitOk;
            default: return BadOption("decode", c, argv);
        }
    }
    if (argc - optind != 1) return UsageError("decode", "expects exactly one FILE");
    if (out.empty()) return UsageError("decode", "needs -o OUT.wav");
    const std::string path = argv[optind];
    if (SameFile(path, out)) return UsageError("decode", "OUT would overwrite FILE");

    auto session = Session::Start(ModulePath(modulePath, global));
    if (!session) return kExitFailure;
    Ketch::Feature::SetMultipleSequences(split);

    std::string riffError;
    const auto riff = WalkRiff(path, &riffError);
    const std::optional<WaveFormat> format = riff ? ReadWaveFormat(path, *riff) : std::nullopt;

    host_app::ImportedFile file(session->GetHost(), session->Module());
    const int32_t opened = file.Open(path);
    if (opened != wave_import::resOk) {
        Complain("decode", "cannot open " + path + ": " + ResultText(opened));
        return kExitFailure;
    }
    for (int32_t index = 0; index < kMaxStreams; ++index) {
        const int32_t result = file.Describe(index);
        if (result != wave_import::resOk && result != wave_import::resMoreChannels &&
            result != wave_import::resLastChannel) {
            Complain("decode", path + ": " + ResultText(result));
            return kExitFailure;
        }
        const std::string target = split ? StreamPath(out, index) : out;
        if (SameFile(path, target)) return UsageError("decode", target + " would overwrite FILE");
        if (!DecodeStream(file, target, request, ModuleUsesMaskLayout(format))) return kExitFailure;
        if (!split || result != wave_import::resMoreChannels) break;
    }
    return kExitOk;
}

}  // namespace wavhost
