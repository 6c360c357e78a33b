/*
 * Renders a gathered FileReport as one JSON object, reading nothing but the report. FileReportJson
 * starts with the result and merges in the header's fields, then the module's, then adds
 * measurements, metadata and the chunk tree as far as the report holds them. The header's and the
 * module's fields share one flat object, so their keys must stay distinct: a repeated key would
 * overwrite the earlier value. Some keys are left out when there is nothing to say, while others
 * stay as null, and readers of the output may depend on which.
 */
#include "file_report_json.h"

#include <cmath>
#include <string>

#include "format_names.h"

namespace wavhost {
namespace {

// Figures to hundredths, null where there is none (silence, a window the
// stream never filled).
Json FigureJson(double value) {
    // JSON has no number for infinity or NaN, so these must be caught before rounding. Otherwise
    // -23.456 becomes -2345.6, rounds to -2346 and is written as -23.46.
    return std::isfinite(value) ? Json(std::round(value * 100) / 100) : Json(nullptr);
}

Json DbJson(double amplitude) { return FigureJson(Dbfs(amplitude)); }

// A rate as a whole number of hertz where it is one, as files state it.
Json RateJson(double rate) {
    // The bounds come before the cast because converting a double outside the integer's range is
    // undefined. 44100.0 is written as 44100, while 44100.5 stays a floating-point number.
    if (std::isfinite(rate) && rate == std::floor(rate) && rate >= 0 && rate < 4294967296.0) {
        return Json(uint64_t(rate));
    }
    return Json(rate);
}

// The bit rate the file's own header states: bytes per second for
// compressed formats, the sample size for PCM and float.
Json BitRateJson(const WaveFormat& format) {
    const uint64_t bits = BitRate(format);
    // BitRate answers 0 when the header states no rate; null keeps that from reading as a measured
    // zero.
    return bits > 0 ? Json(bits) : Json(nullptr);
}

Json ChunksJson(const std::vector<RiffChunk>& chunks) {
    Json list = Json::array();
    for (const RiffChunk& chunk : chunks) {
        Json entry{{"id", chunk.id}, {"offset", chunk.offset}, {"size", chunk.bodySize}};
        // The next three keys appear only where they apply, so a plain chunk has just id, offset
        // and size. Children nest under "chunks" in the same shape, to whatever depth the walk
        // recorded.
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
    // A rate of zero or less gives a duration of 0 instead of a division by it; 88200 frames at
    // 44100 Hz give 2.0.
    return Json{
        {"channels", channels},      {"sample_rate", RateJson(rate)},
        {"sample_type", sampleType}, {"sample_type_name", SampleTypeName(sampleType)},
        {"frames", frames},          {"duration", rate > 0 ? double(frames) / rate : 0.0},
        {"access_flags", access},    {"sequential_only", (access & wave_import::kAccessSequentialOnly) != 0}};
}

// The keys that would clash with InfoJson's carry a "file_" prefix: "file_sample_rate" is the
// header's figure and "sample_rate" the module's, and both end up in the same object.
Json FormatJson(const WaveFormat& format) {
    const char* layoutName = FileLayoutName(format);
    return Json{{"codec_tag", format.EffectiveTag()},
                {"codec_name", CodecName(format.EffectiveTag())},
                {"format_tag", format.tag},
                {"encoding", EncodingText(format)},
                {"file_channels", format.channels},
                {"file_channel_layout", FileLayout(format)},
                {"channel_mask", format.channelMask},
                {"file_layout_name", layoutName != nullptr ? Json(layoutName) : Json(nullptr)},
                {"file_sample_rate", format.sampleRate},
                {"bits_per_sample", format.bitsPerSample},
                {"valid_bits", format.extensible ? Json(format.validBits) : Json(nullptr)},
                {"block_align", format.blockAlign},
                {"bit_rate", BitRateJson(format)}};
}

// What the outputs leave out and pad, for a file presented without --split.
void AddPlanJson(Json& o, const ChannelPlan& plan) {
    Json names = Json::array();
    for (uint32_t k = 0; k < plan.outputOf.size(); ++k) {
        // A negative entry marks a channel that reaches no output: with outputOf of 0, 1, -1 only
        // the channel at index 2 is named.
        if (plan.outputOf[k] < 0) names.push_back(FileChannelName(plan, k));
    }
    o["channels_not_presented"] = plan.NotPresented();
    o["channels_not_presented_names"] = std::move(names);
    o["padding_channels"] = plan.paddingOutputs;
}

// Each figure turns null by itself, so a short stream can lack one and still give the others.
Json LoudnessJson(const Loudness& l) {
    return Json{{"integrated_lufs", FigureJson(l.integrated)},
                {"range_lu", FigureJson(l.range)},
                {"true_peak_dbtp", FigureJson(l.truePeak)},
                {"max_momentary_lufs", FigureJson(l.maxMomentary)},
                {"max_short_term_lufs", FigureJson(l.maxShortTerm)}};
}

Json LevelsJson(const std::vector<NamedLevels>& levels) {
    Json list = Json::array();
    for (const NamedLevels& named : levels) {
        const ChannelLevels& l = named.levels;
        // The amplitudes go out unrounded beside their decibel forms, which are rounded to
        // hundredths and null where the decibel value is not finite.
        list.push_back({{"channel", named.channel},
                        {"peak", l.peak},
                        {"peak_dbfs", DbJson(l.peak)},
                        {"rms", l.Rms()},
                        {"rms_dbfs", DbJson(l.Rms())},
                        {"clipped", l.clipped}});
    }
    return list;
}

Json StreamsJson(const std::vector<StreamReport>& streams) {
    Json list = Json::array();
    for (const StreamReport& s : streams) {
        Json entry{{"index", s.index}, {"result", s.result}};
        // A stream the module refused keeps only its index and result; its info record does not
        // describe it.
        if (Described(s.result)) entry.update(InfoJson(s.info));
        if (s.loudness) entry["loudness"] = LoudnessJson(*s.loudness);
        list.push_back(std::move(entry));
    }
    return list;
}

void AddChunksJson(Json& o, const FileReport& report) {
    if (const std::optional<RiffFile>& riff = report.riff) {
        o["riff"] = {{"container", riff->container},
                     {"form", riff->form},
                     {"size", riff->riffSize64},
                     {"file_size", riff->fileSize}};
        o["chunks"] = ChunksJson(riff->chunks);
        if (riff->limitReached) o["chunks_limited"] = true;
    } else {
        // "chunks" is present either way: null beside "chunk_error" says the walk failed, whereas
        // an empty list would say that it found none.
        o["chunks"] = nullptr;
        o["chunk_error"] = report.chunkError;
    }
}

}  // namespace

Json FileReportJson(const FileReport& report) {
    // Nothing else was gathered for an unresolved argument, so it is named as it was typed.
    if (!report.resolved) return Json{{"file", report.argument}, {"error", report.error}};
    const ReportRequest& request = report.request;
    const int32_t result = report.firstResult;
    Json o{{"file", report.name}, {"result", result}, {"message", host_app::ResultMessage(result)}};
    if (report.riff) o["container"] = report.riff->container;
    if (report.format) o.update(FormatJson(*report.format));
    if (report.ok) {
        // report.ok is set only when there is at least one stream, which makes front() valid here.
        o.update(InfoJson(report.streams.front().info));
        o["channel_layout"] = report.layout;
        if (report.plan) AddPlanJson(o, *report.plan);
    }
    // Levels that were asked for but never measured give an empty list, while loudness without a
    // result leaves its key out.
    if (request.levels) o["levels"] = LevelsJson(report.levels);
    if (report.loudness) o["loudness"] = LoudnessJson(*report.loudness);
    if (request.split && !report.streams.empty()) o["streams"] = StreamsJson(report.streams);
    // With --split the key is written even when the notice is empty.
    if (request.split || !report.notice.empty()) o["notice"] = report.notice;
    // The container's metadata, whatever the module makes of the audio.
    if (report.opened == wave_import::resOk) AddDescriptiveMetadata(o, report.descriptive);
    o["md5_embedded"] = report.embeddedMd5 ? Json(Md5Text(*report.embeddedMd5)) : Json(nullptr);
    AddChunksJson(o, report);
    o["warnings"] = report.warnings;
    if (!report.error.empty()) o["error"] = report.error;
    return o;
}

}  // namespace wavhost
