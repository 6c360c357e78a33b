// wavhost info: the module's description of a file beside the tool's own
// reading of its header and chunks.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_checksum.h"
#include "catalogue_csv.h"
#include "channel_plan.h"
#include "commands.h"
#include "descriptive_metadata.h"
#include "file_collection.h"
#include "file_kind.h"
#include "format_names.h"
#include "input_file.h"
#include "interrupt.h"
#include "json_out.h"
#include "ketch/feature.h"
#include "level_scan.h"
#include "loudness_scan.h"
#include "ordered_work.h"
#include "progress_bar.h"
#include "riff_walk.h"
#include "speakers.h"
#include "standard_output.h"
#include "stream_pass.h"
#include "text_capture.h"

namespace wavhost {
namespace {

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
    "scale).\n"
    "--loudness measures each stream as EBU R 128 does (ITU-R BS.1770\n"
    "weighting and gating): integrated loudness in LUFS, loudness range in LU,\n"
    "true peak in dBTP, and the highest momentary and short-term loudness.\n"
    "With both, one pass through the audio serves the two.";

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool jsonArray = false;
    bool jsonLines = false;
    bool csv = false;
    bool recursive = false;
    unsigned jobs = 0;  // 0: one a processor
    // Each file's report is built as JSON whatever is printed of it.
    bool Structured() const { return json || jsonLines || csv; }
    bool split = false;
    bool levels = false;
    bool loudness = false;
};

// The channel count of a WAVE file is 16 bits wide, so no file has more streams.
constexpr int32_t kMaxStreams = 65536;

bool Described(int32_t result) {
    return result == wave_import::resOk || result == wave_import::resMoreChannels ||
           result == wave_import::resLastChannel;
}

struct Stream {
    int32_t index;
    int32_t result;
    wave_import::FileInfoRecord info;
    std::vector<ChannelLevels> levels;  // with --levels
    std::optional<Loudness> loudness;   // with --loudness
};

Json DbJson(double amplitude) {
    const double db = Dbfs(amplitude);
    return std::isfinite(db) ? Json(std::round(db * 100) / 100) : Json(nullptr);
}

std::string DbText(double amplitude) {
    const double db = Dbfs(amplitude);
    char text[32];
    if (std::isfinite(db))
        std::snprintf(text, sizeof text, "%.2f", db);
    else
        std::snprintf(text, sizeof text, "-inf");
    return text;
}

// One name per channel of a layout, "ch N" where the layout names none.
std::string ChannelName(const std::string& layout, uint32_t channels, uint32_t c) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < layout.size();) {
        const std::size_t end = std::min(layout.find(' ', at), layout.size());
        words.push_back(layout.substr(at, end - at));
        at = end + 1;
    }
    return words.size() == channels ? words[c] : "ch " + std::to_string(c + 1);
}

std::string Duration(int64_t frames, double rate) {
    if (!(rate > 0) || frames < 0) return "unknown";
    const double seconds = double(frames) / rate;
    const auto millis = uint64_t(std::llround(seconds * 1000.0));
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", (unsigned long long)(millis / 3600000),
                  (unsigned long long)(millis / 60000 % 60), (unsigned long long)(millis / 1000 % 60),
                  (unsigned long long)(millis % 1000));
    return text;
}

std::string AccessText(uint32_t flags) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%X (%s)", flags,
                  (flags & wave_import::kAccessSequentialOnly) ? "sequential only" : "random access");
    return text;
}

// A rate as a whole number of hertz where it is one, as files state it.
Json RateJson(double rate) {
    if (std::isfinite(rate) && rate == std::floor(rate) && rate >= 0 && rate < 4294967296.0) {
        return Json(uint64_t(rate));
    }
    return Json(rate);
}

std::string RateText(double rate) {
    char text[48];
    if (std::isfinite(rate) && rate == std::floor(rate)) {
        std::snprintf(text, sizeof text, "%.0f Hz", rate);
    } else {
        std::snprintf(text, sizeof text, "%.6g Hz", rate);
    }
    return text;
}

// The bit rate the file's own header states: bytes per second for
// compressed formats, the sample size for PCM and float.
uint64_t BitRate(const WaveFormat& format) {
    const uint16_t tag = format.EffectiveTag();
    if ((tag == 1 || tag == 3) && format.bitsPerSample > 0) {
        return uint64_t(format.sampleRate) * format.channels * format.bitsPerSample;
    }
    return uint64_t(format.byteRate) * 8;
}

std::string BitRateText(uint64_t bits) {
    if (bits == 0) return "unknown (the header states none)";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f kb/s", double(bits) / 1000.0);
    return text;
}

void PrintChunks(std::FILE* out, const std::vector<RiffChunk>& chunks, int depth) {
    for (const RiffChunk& chunk : chunks) {
        std::fprintf(out, "  %12llu %12llu  %*s'%s'", (unsigned long long)chunk.offset,
                     (unsigned long long)chunk.bodySize, depth * 2, "", chunk.id.c_str());
        if (!chunk.listType.empty()) std::fprintf(out, " '%s'", chunk.listType.c_str());
        if (chunk.truncated) std::fprintf(out, " (runs past its container)");
        std::fprintf(out, "\n");
        PrintChunks(out, chunk.children, depth + 1);
    }
}

Json ChunksJson(const std::vector<RiffChunk>& chunks) {
    Json list = Json::array();
    for (const RiffChunk& chunk : chunks) {
        Json entry{{"id", chunk.id}, {"offset", chunk.offset}, {"size", chunk.bodySize}};
        if (!chunk.listType.empty()) entry["list_type"] = chunk.listType;
        if (chunk.truncated) entry["truncated"] = true;
        if (!chunk.children.empty()) entry["chunks"] = ChunksJson(chunk.children);
        list.push_back(std::move(entry));
    }
    return list;
}

Json InfoJson(const wave_import::FileInfoRecord& info) {
    // The record is packed: its fields are copied out, never referred to.
    const uint32_t channels = info.channelCount;
    const double rate = info.sampleRate;
    const uint32_t sampleType = info.sampleType;
    const int64_t frames = info.frameCount;
    const uint32_t access = info.accessFlags;
    return Json{
        {"channels", channels},      {"sample_rate", RateJson(rate)},
        {"sample_type", sampleType}, {"sample_type_name", SampleTypeName(sampleType)},
        {"frames", frames},          {"duration", rate > 0 ? double(frames) / rate : 0.0},
        {"access_flags", access},    {"sequential_only", (access & wave_import::kAccessSequentialOnly) != 0}};
}

// The name of the file's layout where its mask names one speaker a channel.
const char* FileLayoutName(const WaveFormat& format) {
    const uint32_t mask = format.channelMask;
    if (mask == 0 || uint32_t(std::popcount(mask)) != format.channels) return nullptr;
    return LayoutName(mask);
}

Json LayoutNameJson(const WaveFormat& format) {
    const char* name = FileLayoutName(format);
    return name != nullptr ? Json(name) : Json(nullptr);
}

// What the outputs leave out and pad, for a file presented without --split.
void AddPlanJson(Json& o, const ChannelPlan& plan) {
    Json names = Json::array();
    for (uint32_t k = 0; k < plan.outputOf.size(); ++k) {
        if (plan.outputOf[k] < 0) names.push_back(FileChannelName(plan, k));
    }
    o["channels_not_presented"] = plan.NotPresented();
    o["channels_not_presented_names"] = std::move(names);
    o["padding_channels"] = plan.paddingOutputs;
}

Json FormatJson(const WaveFormat& format) {
    return Json{{"codec_tag", format.EffectiveTag()},
                {"codec_name", CodecName(format.EffectiveTag())},
                {"format_tag", format.tag},
                {"encoding", EncodingText(format)},
                {"file_channels", format.channels},
                {"file_channel_layout", FileLayout(format)},
                {"channel_mask", format.channelMask},
                {"file_layout_name", LayoutNameJson(format)},
                {"file_sample_rate", format.sampleRate},
                {"bits_per_sample", format.bitsPerSample},
                {"valid_bits", format.extensible ? Json(format.validBits) : Json(nullptr)},
                {"block_align", format.blockAlign},
                {"bit_rate", BitRate(format) > 0 ? Json(BitRate(format)) : Json(nullptr)}};
}

using CueLabelList = std::vector<std::vector<uint8_t>>;

// The bodies of the file's LIST adtl chunks (a cue point's label and
// region), read by the tool itself: the metadata selectors name lists by
// their identifier alone.
CueLabelList CueLabels(const std::string& path, const RiffFile& riff) {
    CueLabelList labels;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return labels;
    // The walk's top level holds the RIFF chunk; the lists are its children.
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            if (chunk.id != "LIST" || chunk.listType != "adtl" || chunk.truncated || chunk.size > (1u << 24))
                continue;
            std::vector<uint8_t> body(chunk.size);
            if (fseeko(in, off_t(chunk.offset + 8), SEEK_SET) != 0 ||
                std::fread(body.data(), 1, body.size(), in) != body.size()) {
                continue;
            }
            labels.push_back(std::move(body));
        }
    }
    std::fclose(in);
    return labels;
}

Json FigureJson(double value) {
    return std::isfinite(value) ? Json(std::round(value * 100) / 100) : Json(nullptr);
}

Json LoudnessJson(const Loudness& l) {
    return Json{{"integrated_lufs", FigureJson(l.integrated)},
                {"range_lu", FigureJson(l.range)},
                {"true_peak_dbtp", FigureJson(l.truePeak)},
                {"max_momentary_lufs", FigureJson(l.maxMomentary)},
                {"max_short_term_lufs", FigureJson(l.maxShortTerm)}};
}

// The levels and the loudness of the stream just described, in one pass
// through its audio; false with the reason in *error.
bool MeasureStream(host_app::ImportedFile& file, const InfoOptions& options,
                   const std::optional<WaveFormat>& format, Stream* stream, std::string* error) {
    const wave_import::FileInfoRecord info = file.Info();
    const uint32_t channels = info.channelCount;
    const int64_t frameCount = info.frameCount;  // the record is packed: copied, never referred to
    const uint64_t frames = uint64_t(std::max<int64_t>(frameCount, 0));
    std::optional<LevelScan> levels;
    if (options.levels) levels.emplace(channels, frames, 0);
    std::unique_ptr<LoudnessMeter> meter;
    if (options.loudness) {
        meter =
            LoudnessMeter::Create(PresentedSpeakers(channels, format, options.split), info.sampleRate, error);
        if (!meter) return false;
    }
    const char* label = options.loudness ? "loudness" : "levels";
    uint64_t passed = 0;
    const bool ok = ImportEveryFrame(
        file, frames, label,
        [&](const std::vector<std::vector<float>>& planar, uint64_t first, uint32_t n) {
            if (levels) levels->Take(planar, first, n);
            if (meter) meter->Take(planar, n);
        },
        &passed, error);
    if (!ok || Interrupted()) return ok;
    if (levels) stream->levels = levels->Channels();
    if (meter) stream->loudness = meter->Result();
    return true;
}

// Describes one file; false when it failed. Text goes to text; JSON into
// *out.
bool DescribeFile(Session& session, const std::string& argument, const InfoOptions& options, Json* out,
                  std::FILE* text) {
    InputFile input;
    std::string error;
    if (!input.Resolve(argument, &error)) {
        Complain("info", error);
        if (options.Structured()) *out = Json{{"file", argument}, {"error", error}};
        return false;
    }
    const std::string& path = input.Path();
    const std::string& name = input.Name();
    const bool split = options.split;

    std::string chunkError;
    const auto riff = WalkRiff(path, &chunkError);
    chunkError = input.InTermsOfName(chunkError);
    const std::optional<WaveFormat> format = riff ? ReadWaveFormat(path, *riff) : std::nullopt;

    std::vector<Stream> streams;
    std::string notice;
    DescriptiveMetadata descriptive;
    int32_t opened = wave_import::resOk;
    {
        host_app::ImportedFile file(session.GetHost(), session.Module());
        opened = file.Open(path);
        if (opened != wave_import::resOk) {
            error = OpenFailure(name, opened, false);
        } else {
            // Each stream of a split file is described by a get-info of its
            // own; the module answers 18 while more follow.
            for (int32_t index = 0; index < kMaxStreams; ++index) {
                const int32_t result = file.Describe(index);
                streams.push_back(Stream{index, result, file.Info(), {}, std::nullopt});
                if ((options.levels || options.loudness) && Described(result)) {
                    if (!MeasureStream(file, options, format, &streams.back(), &error)) {
                        error = name + ": " + error;
                        break;
                    }
                    // Figures of the frames read so far are not the file's.
                    if (Interrupted()) return false;
                }
                // The module's notice: a split file's channel count, or the
                // channels its outputs leave out.
                if (index == 0 || (result == wave_import::resMoreChannels && notice.empty()))
                    file.NoticeText(notice);
                if (!split || result != wave_import::resMoreChannels) break;
            }
            descriptive = ReadDescriptiveMetadata(file, riff ? CueLabels(path, *riff) : CueLabelList());
            descriptive.rateAssumed = descriptive.hasTimeCode &&
                                      TimeCodeRateAssumed(descriptive.timeCode[1], descriptive.ixml, riff);
        }
    }
    const std::optional<Md5> embeddedMd5 = riff ? EmbeddedMd5(path, *riff) : std::nullopt;
    const std::vector<std::string> warnings = riff ? SizeWarnings(*riff) : std::vector<std::string>{};
    for (const std::string& warning : warnings) Complain("info", "warning: " + name + ": " + warning);
    for (const std::string& item : descriptive.tooLarge) {
        Complain("info", "warning: " + name + ": " + item + " is too large to show (the limit is " +
                             std::to_string(kLargestDescriptiveItem >> 20) + " MiB)");
    }

    const int32_t firstResult = streams.empty() ? opened : streams.front().result;
    const bool ok = !streams.empty() && Described(firstResult);
    if (!streams.empty() && !ok) {
        error = name + " is " + FileDescription(path, riff, format) +
                "; the module refuses it: " + ResultText(firstResult);
    }
    for (const Stream& s : streams) {
        if (!error.empty()) break;
        if (ok && !Described(s.result)) {
            error = name + ": stream " + std::to_string(s.index) + ": " + ResultText(s.result);
            break;
        }
    }
    const uint32_t presented = ok ? uint32_t(streams.front().info.channelCount) : 0;
    const std::string layout = ok ? PresentedLayout(presented, format, split) : "";
    // A split file presents every channel as a stream of its own.
    const std::optional<ChannelPlan> plan =
        ok && !(split && streams.front().result == wave_import::resMoreChannels)
            ? std::optional<ChannelPlan>(PlanChannels(format, presented))
            : std::nullopt;
    if (plan && plan->NeedsStreams()) {
        Complain("info", "warning: " + name + ": the module presents " +
                             std::to_string(plan->fileChannels - plan->NotPresented()) + " of its " +
                             std::to_string(plan->fileChannels) + " channels; left out: " +
                             plan->NotPresentedNames() + " (--split presents every channel)");
    }

    if (options.Structured()) {
        Json& o = *out;
        o = Json{{"file", name}, {"result", firstResult}, {"message", host_app::ResultMessage(firstResult)}};
        if (riff) o["container"] = riff->container;
        if (format) o.update(FormatJson(*format));
        if (ok) {
            o.update(InfoJson(streams.front().info));
            o["channel_layout"] = layout;
            if (plan) AddPlanJson(o, *plan);
        }
        if (options.levels) {
            Json list = Json::array();
            for (const Stream& s : streams) {
                for (uint32_t c = 0; c < s.levels.size(); ++c) {
                    const ChannelLevels& l = s.levels[c];
                    list.push_back({{"channel", split ? "stream " + std::to_string(s.index)
                                                      : ChannelName(layout, uint32_t(s.levels.size()), c)},
                                    {"peak", l.peak},
                                    {"peak_dbfs", DbJson(l.peak)},
                                    {"rms", l.Rms()},
                                    {"rms_dbfs", DbJson(l.Rms())},
                                    {"clipped", l.clipped}});
                }
            }
            o["levels"] = std::move(list);
        }
        if (options.loudness && !split && !streams.empty() && streams.front().loudness) {
            o["loudness"] = LoudnessJson(*streams.front().loudness);
        }
        if (split && !streams.empty()) {
            Json list = Json::array();
            for (const Stream& s : streams) {
                Json entry{{"index", s.index}, {"result", s.result}};
                if (Described(s.result)) entry.update(InfoJson(s.info));
                if (s.loudness) entry["loudness"] = LoudnessJson(*s.loudness);
                list.push_back(std::move(entry));
            }
            o["streams"] = std::move(list);
        }
        if (split || !notice.empty()) o["notice"] = notice;
        // The container's metadata, whatever the module makes of the audio.
        if (opened == wave_import::resOk) AddDescriptiveMetadata(o, descriptive);
        o["md5_embedded"] = embeddedMd5 ? Json(Md5Text(*embeddedMd5)) : Json(nullptr);
        if (riff) {
            o["riff"] = {{"container", riff->container},
                         {"form", riff->form},
                         {"size", riff->riffSize64},
                         {"file_size", riff->fileSize}};
            o["chunks"] = ChunksJson(riff->chunks);
            if (riff->limitReached) o["chunks_limited"] = true;
        } else {
            o["chunks"] = nullptr;
            o["chunk_error"] = chunkError;
        }
        o["warnings"] = warnings;
        if (!error.empty()) o["error"] = error;
    } else {
        std::fprintf(text, "File          : %s\n", name.c_str());
        if (riff) std::fprintf(text, "Container     : %s %s\n", riff->container.c_str(), riff->form.c_str());
        if (format) {
            const uint16_t tag = format->EffectiveTag();
            std::fprintf(text, "Codec         : %s (tag 0x%04X)%s\n", EncodingText(*format).c_str(), tag,
                         IsCompressedTag(tag) ? ", decoded to 16-bit" : "");
            const char* layoutName = FileLayoutName(*format);
            std::fprintf(text, "File channels : %u (%s%s%s)\n", format->channels,
                         layoutName ? layoutName : "", layoutName ? ": " : "", FileLayout(*format).c_str());
            if (format->extensible && format->validBits != 0)
                std::fprintf(text, "Valid bits    : %u of %u\n", format->validBits, format->bitsPerSample);
            std::fprintf(text, "Bit rate      : %s\n", BitRateText(BitRate(*format)).c_str());
        }
        std::fprintf(text, "Result        : %s\n", ResultText(firstResult).c_str());
        if (ok) {
            const wave_import::FileInfoRecord& info = streams.front().info;
            const double rate = info.sampleRate;
            const int64_t frames = info.frameCount;
            std::fprintf(text, "Channels      : %u", presented);
            if (!layout.empty()) std::fprintf(text, " (%s)", layout.c_str());
            std::fprintf(text, "\n");
            if (plan && plan->NeedsStreams()) {
                std::fprintf(text, "Not presented : %u of %u channels (%s); --split presents every channel\n",
                             plan->NotPresented(), plan->fileChannels, plan->NotPresentedNames().c_str());
            }
            if (plan && plan->paddingOutputs > 0) {
                std::fprintf(text, "Padding       : %u silent output%s beyond the file's %u channels\n",
                             plan->paddingOutputs, plan->paddingOutputs == 1 ? "" : "s", plan->fileChannels);
            }
            std::fprintf(text, "Sample rate   : %s\n", RateText(rate).c_str());
            std::fprintf(text, "Sample type   : %u (%s)\n", info.sampleType, SampleTypeName(info.sampleType));
            std::fprintf(text, "Frames        : %lld\n", (long long)frames);
            std::fprintf(text, "Duration      : %s\n", Duration(frames, rate).c_str());
            std::fprintf(text, "Access flags  : %s\n", AccessText(info.accessFlags).c_str());
        }
        if (options.levels && !streams.empty() && !streams.front().levels.empty()) {
            std::fprintf(text, "Levels        : %-10s %10s %10s %10s\n", "channel", "peak dBFS", "RMS dBFS",
                         "clipped");
            for (const Stream& s : streams) {
                for (uint32_t c = 0; c < s.levels.size(); ++c) {
                    const ChannelLevels& l = s.levels[c];
                    const std::string channel = split ? "stream " + std::to_string(s.index)
                                                      : ChannelName(layout, uint32_t(s.levels.size()), c);
                    std::fprintf(text, "                %-10s %10s %10s %10llu\n", channel.c_str(),
                                 DbText(l.peak).c_str(), DbText(l.Rms()).c_str(),
                                 (unsigned long long)l.clipped);
                }
            }
        }
        if (options.loudness && !split && !streams.empty() && streams.front().loudness) {
            std::fprintf(text, "Loudness      : %s\n", LoudnessText(*streams.front().loudness).c_str());
        }
        if (split && !streams.empty()) {
            std::fprintf(text, "Streams       : %zu\n", streams.size());
            for (const Stream& s : streams) {
                std::fprintf(text, "  stream %-4d: result %s", s.index, ResultText(s.result).c_str());
                if (Described(s.result)) {
                    std::fprintf(text, ", %u channel%s, %lld frames", s.info.channelCount,
                                 s.info.channelCount == 1 ? "" : "s", (long long)s.info.frameCount);
                }
                if (s.loudness) std::fprintf(text, "; %s", LoudnessText(*s.loudness).c_str());
                std::fprintf(text, "\n");
            }
        }
        if (split || !notice.empty())
            std::fprintf(text, "Notice        : %s\n", notice.empty() ? "(none)" : notice.c_str());
        if (opened == wave_import::resOk) PrintDescriptiveMetadata(descriptive, text);
        if (embeddedMd5) std::fprintf(text, "Audio MD5     : %s (embedded)\n", Md5Text(*embeddedMd5).c_str());
        if (riff) {
            std::fprintf(text, "Chunks        : file of %llu bytes\n", (unsigned long long)riff->fileSize);
            std::fprintf(text, "  %12s %12s  %s\n", "offset", "size", "chunk");
            PrintChunks(text, riff->chunks, 0);
            if (riff->limitReached) std::fprintf(text, "  ... more chunks than %zu\n", kMaxChunks);
        } else if (opened == wave_import::resOk) {
            std::fprintf(text, "Chunks        : %s\n", chunkError.c_str());
        }
    }
    if (!error.empty()) {
        Complain("info", error);
        return false;
    }
    return true;
}

// One file's report as the collection's order needs it: its text or JSON,
// built on a worker, printed on the main thread in the files' order.
struct Report {
    bool ok = false;
    Json json;
    std::string text;
};

Report DescribeToReport(Session& session, const std::string& file, const InfoOptions& options) {
    Report report;
    report.text =
        CaptureText([&](std::FILE* text) { return DescribeFile(session, file, options, &report.json, text); },
                    &report.ok);
    return report;
}

int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
    if (options.files.empty()) return UsageError("info", "expects a FILE");
    if (int(options.json) + int(options.jsonLines) + int(options.csv) > 1)
        return UsageError("info", "--json, --jsonl and --csv exclude each other");
    InterruptScope interruptible;
    const FileCollection collection = CollectFiles(options.files, options.recursive);
    bool allOk = collection.errors.empty();
    for (const std::string& error : collection.errors) Complain("info", error);
    if (collection.files.empty()) {
        Complain("info", "no WAVE file found (.wav, .wave, .bwf, .rf64, .bw64)");
        return kExitFailure;
    }
    const std::vector<std::string>& files = collection.files;
    auto session =
        Session::Start(global.modulePath, options.levels || options.loudness ? kOnePassCacheBytes : 0);
    if (!session) return kExitFailure;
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
            allOk = report.ok && allOk;
            if (Interrupted()) return;
            if (options.json) {
                list.push_back(std::move(report.json));
            } else if (options.jsonLines) {
                std::printf("%s\n", JsonLine(report.json).c_str());
            } else if (options.csv) {
                std::printf("%s\n", CatalogueCsvRow(report.json).c_str());
            } else {
                if (i > 0) std::printf("\n");
                std::fwrite(report.text.data(), 1, report.text.size(), stdout);
            }
            FlushStandardOutput();
            bar.Update(i + 1);
        },
        [] { return Interrupted(); });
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
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunInfo(*options, line.global); }; });
}

}  // namespace wavhost
