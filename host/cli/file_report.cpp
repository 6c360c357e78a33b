#include "file_report.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "command_input.h"
#include "file_kind.h"
#include "format_names.h"
#include "interrupt.h"
#include "loudness_scan.h"
#include "speakers.h"

namespace wavhost {
namespace {

// The channel count of a WAVE file is 16 bits wide, so no file has more streams.
constexpr int32_t kMaxStreams = 65536;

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

// The levels and the loudness of the stream just described, in one pass
// through its audio: one stream of several, with the host's switch on.
bool MeasureStream(host_app::ImportedFile& file, FileReport& report, StreamReport& stream,
                   std::string* error) {
    const wave_import::FileInfoRecord info = file.Info();
    const uint32_t channels = info.channelCount;
    const int64_t frameCount = info.frameCount;  // the record is packed: copied, never referred to
    const auto import = [&file](int64_t position, uint32_t n, std::vector<std::vector<float>>& planar) {
        return file.Import(position, n, planar);
    };
    const std::vector<std::string> names(channels, "stream " + std::to_string(stream.index));
    ChannelMeasures measures;
    if (!MeasurePass(import, uint64_t(std::max<int64_t>(frameCount, 0)), info.sampleRate, names,
                     PresentedSpeakers(channels, report.format, true), report.request.levels,
                     report.request.loudness, &measures, error))
        return false;
    for (NamedLevels& levels : measures.levels) report.levels.push_back(std::move(levels));
    stream.loudness = measures.loudness;
    return true;
}

// The levels and the loudness of every channel of the file, in its own
// order.
bool MeasureEveryChannel(Session& session, const std::string& path, FileReport& report, std::string* error) {
    FileChannels file(session.GetHost(), session.Module());
    bool opened = false;
    if (const int32_t result = file.Open(path, report.format, &opened); result != wave_import::resOk) {
        *error = ResultText(result);
        return false;
    }
    ChannelMeasures measures;
    if (!MeasureChannels(file, report.format, report.request.levels, report.request.loudness, &measures,
                         error))
        return false;
    report.levels = std::move(measures.levels);
    report.loudness = measures.loudness;
    return true;
}

// The module's description of every stream, its notice and the file's
// metadata; false with *error set when a measurement failed, or when Ctrl-C
// stopped one (Interrupted() then says so).
bool DescribeStreams(Session& session, const std::string& path, FileReport& report, std::string* error) {
    const ReportRequest& request = report.request;
    host_app::ImportedFile file(session.GetHost(), session.Module());
    report.opened = file.Open(path);
    if (report.opened != wave_import::resOk) {
        *error = OpenFailure(report.name, report.opened, false);
        return true;
    }
    // Each stream of a split file is described by a get-info of its own;
    // the module answers 18 while more follow.
    for (int32_t index = 0; index < kMaxStreams; ++index) {
        int32_t result = wave_import::resOk;
        {
            // Without --split the switch stays off while another file's
            // measurement turns it on for its streams.
            std::unique_lock<std::mutex> hold(SplitSwitchLock(), std::defer_lock);
            if (!request.split) hold.lock();
            result = file.Describe(index);
        }
        report.streams.push_back(StreamReport{index, result, file.Info(), std::nullopt});
        if (request.split && request.Measures() && Described(result)) {
            if (!MeasureStream(file, report, report.streams.back(), error)) {
                *error = report.name + ": " + *error;
                break;
            }
            if (Interrupted()) return false;
        }
        // The module's notice: a split file's channel count, or the
        // channels its outputs leave out.
        if (index == 0 || (result == wave_import::resMoreChannels && report.notice.empty()))
            file.NoticeText(report.notice);
        if (!request.split || result != wave_import::resMoreChannels) break;
    }
    const std::optional<RiffFile>& riff = report.riff;
    report.descriptive = ReadDescriptiveMetadata(file, riff ? CueLabels(path, *riff) : CueLabelList());
    DescriptiveMetadata& d = report.descriptive;
    d.rateAssumed = d.hasTimeCode && TimeCodeRateAssumed(d.timeCode[1], d.ixml, riff);
    return true;
}

// What the module's answers mean for the file as a whole, and what is
// wrong with it, said on stderr.
void Diagnose(const std::string& path, FileReport& report, std::string& error) {
    const std::string& name = report.name;
    for (const std::string& warning : report.warnings) Complain("info", "warning: " + name + ": " + warning);
    for (const std::string& item : report.descriptive.tooLarge) {
        Complain("info", "warning: " + name + ": " + item + " is too large to show (the limit is " +
                             std::to_string(kLargestDescriptiveItem >> 20) + " MiB)");
    }
    const std::vector<StreamReport>& streams = report.streams;
    report.firstResult = streams.empty() ? report.opened : streams.front().result;
    report.ok = !streams.empty() && Described(report.firstResult);
    if (!streams.empty() && !report.ok)
        error = RefusalText(name, FileDescription(path, report.riff, report.format),
                            ResultText(report.firstResult));
    for (const StreamReport& s : streams) {
        if (!error.empty()) break;
        if (report.ok && !Described(s.result)) {
            error = name + ": stream " + std::to_string(s.index) + ": " + ResultText(s.result);
            break;
        }
    }
    if (!report.ok) return;
    const bool split = report.request.split;
    report.presented = streams.front().info.channelCount;
    report.layout = PresentedLayout(report.presented, report.format, split);
    // A split file presents every channel as a stream of its own.
    if (!(split && streams.front().result == wave_import::resMoreChannels))
        report.plan = PlanChannels(report.format, report.presented);
    if (report.plan && report.plan->NeedsStreams()) {
        const ChannelPlan& plan = *report.plan;
        Complain("info", "warning: " + name + ": the module presents " +
                             std::to_string(plan.fileChannels - plan.NotPresented()) + " of its " +
                             std::to_string(plan.fileChannels) + " channels; left out: " +
                             plan.NotPresentedNames() + " (--split presents every channel)");
    }
}

}  // namespace

bool Described(int32_t result) {
    return result == wave_import::resOk || result == wave_import::resMoreChannels ||
           result == wave_import::resLastChannel;
}

uint64_t BitRate(const WaveFormat& format) {
    const uint16_t tag = format.EffectiveTag();
    if ((tag == 1 || tag == 3) && format.bitsPerSample > 0) {
        return uint64_t(format.sampleRate) * format.channels * format.bitsPerSample;
    }
    return uint64_t(format.byteRate) * 8;
}

const char* FileLayoutName(const WaveFormat& format) {
    const uint32_t mask = format.channelMask;
    if (mask == 0 || uint32_t(std::popcount(mask)) != format.channels) return nullptr;
    return LayoutName(mask);
}

std::optional<FileReport> GatherFileReport(Session& session, const std::string& argument,
                                           const ReportRequest& request) {
    FileReport report;
    report.request = request;
    report.argument = argument;
    CommandInput input;
    if (!input.Resolve(argument, &report.error)) {
        Complain("info", report.error);
        return report;
    }
    report.resolved = true;
    const std::string& path = input.Path();
    report.name = input.Name();
    report.riff = input.Riff();
    report.chunkError = input.RiffError();
    report.format = input.Format();
    if (report.riff) {
        report.embeddedMd5 = EmbeddedMd5(path, *report.riff);
        report.warnings = SizeWarnings(*report.riff);
    }

    std::string error;
    if (!DescribeStreams(session, path, report, &error)) return std::nullopt;
    Diagnose(path, report, error);
    if (report.ok && !request.split && request.Measures() && error.empty()) {
        if (!MeasureEveryChannel(session, path, report, &error)) error = report.name + ": " + error;
        // Figures of the frames read so far are not the file's.
        if (Interrupted()) return std::nullopt;
    }
    report.error = error;
    if (!report.error.empty()) Complain("info", report.error);
    return report;
}

}  // namespace wavhost
