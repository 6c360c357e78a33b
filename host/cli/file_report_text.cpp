/*
 * Prints a gathered FileReport as labelled lines for a reader at a terminal. PrintFileReport fixes
 * the order: the header's view of the file, the module's result and what it presents, then
 * measurements, streams, notice, metadata and, last, the chunk map. Each section is printed only
 * if the report holds its data, so a refused file still shows its header and chunks. The small
 * text helpers return strings that the printing functions drop into columns, and labels are padded
 * to a common width that a new line has to match.
 */
#include "file_report_text.h"

#include <cmath>
#include <string>

#include "format_names.h"
#include "loudness_scan.h"

namespace wavhost {
namespace {

std::string DbText(double amplitude) {
    const double db = Dbfs(amplitude);
    char text[32];
    // printf's own spelling of a value that is not finite can vary, so the text is fixed here.
    if (std::isfinite(db))
        std::snprintf(text, sizeof text, "%.2f", db);
    else
        std::snprintf(text, sizeof text, "-inf");
    return text;
}

std::string Duration(int64_t frames, double rate) {
    // Written as a negated comparison so that a NaN rate, which fails every comparison, is also
    // "unknown".
    if (!(rate > 0) || frames < 0) return "unknown";
    const double seconds = double(frames) / rate;
    // Rounding to whole milliseconds before splitting lets the carry run through: 59.9996 s
    // becomes 60000 ms and prints 00:01:00.000, never 60 in the seconds place. 3661.5 s is 3661500
    // ms and prints 01:01:01.500. Hours are not wrapped into days.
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

std::string RateText(double rate) {
    char text[48];
    // Whole rates print in full whatever their size; others get six significant digits, so 22050.5
    // prints as "22050.5 Hz".
    if (std::isfinite(rate) && rate == std::floor(rate)) {
        std::snprintf(text, sizeof text, "%.0f Hz", rate);
    } else {
        std::snprintf(text, sizeof text, "%.6g Hz", rate);
    }
    return text;
}

std::string BitRateText(uint64_t bits) {
    if (bits == 0) return "unknown (the header states none)";
    char text[48];
    // Thousands here are decimal: 1411200 bits a second print as "1411.2 kb/s".
    std::snprintf(text, sizeof text, "%.1f kb/s", double(bits) / 1000.0);
    return text;
}

void PrintChunks(std::FILE* out, const std::vector<RiffChunk>& chunks, int depth) {
    for (const RiffChunk& chunk : chunks) {
        // The nesting indent comes after the two number columns, so these stay aligned at every
        // depth. "%*s" pads an empty string to depth * 2, which is four blanks at depth 2. A
        // chunk's line precedes its children's.
        std::fprintf(out, "  %12llu %12llu  %*s'%s'", (unsigned long long)chunk.offset,
                     (unsigned long long)chunk.bodySize, depth * 2, "", chunk.id.c_str());
        if (!chunk.listType.empty()) std::fprintf(out, " '%s'", chunk.listType.c_str());
        if (chunk.truncated) std::fprintf(out, " (runs past its container)");
        std::fprintf(out, "\n");
        PrintChunks(out, chunk.children, depth + 1);
    }
}

// What the file's own header says.
void PrintFormat(const WaveFormat& format, std::FILE* text) {
    const uint16_t tag = format.EffectiveTag();
    std::fprintf(text, "Codec         : %s (tag 0x%04X)%s\n", EncodingText(format).c_str(), tag,
                 IsCompressedTag(tag) ? ", decoded to 16-bit" : "");
    const char* layoutName = FileLayoutName(format);
    // The layout's name and the colon after it appear or vanish together, leaving only the
    // speakers where the mask names no layout.
    std::fprintf(text, "File channels : %u (%s%s%s)\n", format.channels, layoutName ? layoutName : "",
                 layoutName ? ": " : "", FileLayout(format).c_str());
    // A count of 0 states nothing about the samples, so the line is dropped.
    if (format.extensible && format.validBits != 0)
        std::fprintf(text, "Valid bits    : %u of %u\n", format.validBits, format.bitsPerSample);
    std::fprintf(text, "Bit rate      : %s\n", BitRateText(BitRate(format)).c_str());
}

// What the module presents of a file it describes.
void PrintPresented(const FileReport& report, std::FILE* text) {
    // Call this only when report.ok is set, since front() needs a stream to exist.
    const wave_import::FileInfoRecord& info = report.streams.front().info;
    // The record is packed, so its fields are copied out or passed by value.
    const double rate = info.sampleRate;
    const int64_t frames = info.frameCount;
    std::fprintf(text, "Channels      : %u", report.presented);
    if (!report.layout.empty()) std::fprintf(text, " (%s)", report.layout.c_str());
    std::fprintf(text, "\n");
    if (const std::optional<ChannelPlan>& plan = report.plan) {
        if (plan->NeedsStreams()) {
            std::fprintf(text, "Not presented : %u of %u channels (%s); --split presents every channel\n",
                         plan->NotPresented(), plan->fileChannels, plan->NotPresentedNames().c_str());
        }
        // Tested apart from the channels left out, as the two conditions are independent of each
        // other.
        if (plan->paddingOutputs > 0) {
            std::fprintf(text, "Padding       : %u silent output%s beyond the file's %u channels\n",
                         plan->paddingOutputs, plan->paddingOutputs == 1 ? "" : "s", plan->fileChannels);
        }
    }
    std::fprintf(text, "Sample rate   : %s\n", RateText(rate).c_str());
    std::fprintf(text, "Sample type   : %u (%s)\n", info.sampleType, SampleTypeName(info.sampleType));
    std::fprintf(text, "Frames        : %lld\n", (long long)frames);
    std::fprintf(text, "Duration      : %s\n", Duration(frames, rate).c_str());
    std::fprintf(text, "Access flags  : %s\n", AccessText(info.accessFlags).c_str());
}

void PrintLevels(const std::vector<NamedLevels>& levels, std::FILE* text) {
    // The widths here must match those of the rows below, whose 16 leading blanks stand under the
    // label and its colon.
    std::fprintf(text, "Levels        : %-10s %10s %10s %10s\n", "channel", "peak dBFS", "RMS dBFS",
                 "clipped");
    for (const NamedLevels& named : levels) {
        const ChannelLevels& l = named.levels;
        std::fprintf(text, "                %-10s %10s %10s %10llu\n", named.channel.c_str(),
                     DbText(l.peak).c_str(), DbText(l.Rms()).c_str(), (unsigned long long)l.clipped);
    }
}

void PrintStreams(const std::vector<StreamReport>& streams, std::FILE* text) {
    std::fprintf(text, "Streams       : %zu\n", streams.size());
    for (const StreamReport& s : streams) {
        std::fprintf(text, "  stream %-4d: result %s", s.index, ResultText(s.result).c_str());
        // For a refused stream the line ends with its result, because its channel and frame counts
        // mean nothing.
        if (Described(s.result)) {
            std::fprintf(text, ", %u channel%s, %lld frames", s.info.channelCount,
                         s.info.channelCount == 1 ? "" : "s", (long long)s.info.frameCount);
        }
        // Loudness is measured per stream only with --split and when it was asked for.
        if (s.loudness) std::fprintf(text, "; %s", LoudnessText(*s.loudness).c_str());
        std::fprintf(text, "\n");
    }
}

void PrintChunkMap(const FileReport& report, std::FILE* text) {
    if (const std::optional<RiffFile>& riff = report.riff) {
        std::fprintf(text, "Chunks        : file of %llu bytes\n", (unsigned long long)riff->fileSize);
        std::fprintf(text, "  %12s %12s  %s\n", "offset", "size", "chunk");
        PrintChunks(text, riff->chunks, 0);
        if (riff->limitReached) std::fprintf(text, "  ... more chunks than %zu\n", kMaxChunks);
    } else if (report.opened == wave_import::resOk) {
        std::fprintf(text, "Chunks        : %s\n", report.chunkError.c_str());
    }
}

}  // namespace

void PrintFileReport(const FileReport& report, std::FILE* text) {
    // The reason went to stderr when the argument failed to resolve, and there is nothing else to
    // show.
    if (!report.resolved) return;
    const bool split = report.request.split;
    std::fprintf(text, "File          : %s\n", report.name.c_str());
    if (report.riff)
        std::fprintf(text, "Container     : %s %s\n", report.riff->container.c_str(),
                     report.riff->form.c_str());
    if (report.format) PrintFormat(*report.format, text);
    std::fprintf(text, "Result        : %s\n", ResultText(report.firstResult).c_str());
    if (report.ok) PrintPresented(report, text);
    // Levels can be empty though requested, when the file was refused or its measurement failed;
    // the heading is then left out too.
    if (report.request.levels && !report.levels.empty()) PrintLevels(report.levels, text);
    if (report.loudness) std::fprintf(text, "Loudness      : %s\n", LoudnessText(*report.loudness).c_str());
    if (split && !report.streams.empty()) PrintStreams(report.streams, text);
    if (split || !report.notice.empty())
        std::fprintf(text, "Notice        : %s\n", report.notice.empty() ? "(none)" : report.notice.c_str());
    // This depends on the open alone, so metadata is shown even where the result above refuses the
    // audio.
    if (report.opened == wave_import::resOk) PrintDescriptiveMetadata(report.descriptive, text);
    if (report.embeddedMd5)
        std::fprintf(text, "Audio MD5     : %s (embedded)\n", Md5Text(*report.embeddedMd5).c_str());
    PrintChunkMap(report, text);
}

}  // namespace wavhost
