// wavhost info: the module's description of a file beside the tool's own
// reading of its chunks.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "file_kind.h"
#include "input_file.h"
#include "json_out.h"
#include "ketch/feature.h"
#include "riff_walk.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Opens FILE through the module and prints its description: channels,\n"
    "sample rate, sample type, frames, duration, access flags and the result\n"
    "code; then the file's RIFF chunks with their offsets and sizes, as the\n"
    "tool itself reads them.";

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool split = false;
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
};

std::string Duration(int64_t frames, float rate) {
    if (!(rate > 0) || frames < 0) return "unknown";
    const double seconds = double(frames) / double(rate);
    const auto millis = uint64_t(std::llround(seconds * 1000.0));
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", (unsigned long long)(millis / 3600000),
                  (unsigned long long)(millis / 60000 % 60), (unsigned long long)(millis / 1000 % 60),
                  (unsigned long long)(millis % 1000));
    return text;
}

std::string AccessText(uint32_t flags) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%X (%s)", flags, (flags & 1) ? "sequential only" : "random access");
    return text;
}

void PrintChunks(const std::vector<RiffChunk>& chunks, int depth) {
    for (const RiffChunk& chunk : chunks) {
        std::printf("  %12llu %10u  %*s'%s'", (unsigned long long)chunk.offset, chunk.size, depth * 2, "",
                    chunk.id.c_str());
        if (!chunk.listType.empty()) std::printf(" '%s'", chunk.listType.c_str());
        if (chunk.truncated) std::printf(" (runs past its container)");
        std::printf("\n");
        PrintChunks(chunk.children, depth + 1);
    }
}

Json ChunksJson(const std::vector<RiffChunk>& chunks) {
    Json list = Json::array();
    for (const RiffChunk& chunk : chunks) {
        Json entry{{"id", chunk.id}, {"offset", chunk.offset}, {"size", chunk.size}};
        if (!chunk.listType.empty()) entry["listType"] = chunk.listType;
        if (chunk.truncated) entry["truncated"] = true;
        if (!chunk.children.empty()) entry["chunks"] = ChunksJson(chunk.children);
        list.push_back(std::move(entry));
    }
    return list;
}

Json InfoJson(const wave_import::FileInfoRecord& info) {
    // The record is packed: its fields are copied out, never referred to.
    const uint32_t channels = info.channelCount;
    const float rate = info.sampleRate;
    const uint32_t sampleType = info.sampleType;
    const int64_t frames = info.frameCount;
    const uint32_t access = info.accessFlags;
    return Json{{"channels", channels},
                {"sampleRate", rate},
                {"sampleType", sampleType},
                {"sampleTypeName", SampleTypeName(sampleType)},
                {"frames", frames},
                {"durationSeconds", rate > 0 ? double(frames) / rate : 0.0},
                {"accessFlags", access},
                {"sequentialOnly", (access & 1) != 0}};
}

int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
    if (options.files.size() != 1) return UsageError("info", "expects exactly one FILE");
    InputFile input;
    std::string error;
    if (!input.Resolve(options.files.front(), &error)) {
        Complain("info", error);
        return kExitFailure;
    }
    const std::string& path = input.Path();
    const bool json = options.json;
    const bool split = options.split;

    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    Ketch::Feature::SetMultipleSequences(split);

    std::vector<Stream> streams;
    std::string notice;
    {
        host_app::ImportedFile file(session->GetHost(), session->Module());
        const int32_t opened = file.Open(path);
        if (opened != wave_import::resOk) {
            Complain("info", OpenFailure(input.Name(), opened, false));
            return kExitFailure;
        }
        // Each stream of a split file is described by a get-info of its own;
        // the module answers 18 while more follow.
        for (int32_t index = 0; index < kMaxStreams; ++index) {
            const int32_t result = file.Describe(index);
            streams.push_back(Stream{index, result, file.Info()});
            if (result == wave_import::resMoreChannels && notice.empty()) file.NoticeText(notice);
            if (!split || result != wave_import::resMoreChannels) break;
        }
    }
    const Stream& first = streams.front();
    const bool ok = Described(first.result);

    std::string chunkError;
    const auto riff = WalkRiff(path, &chunkError);

    if (json) {
        Json out{{"file", path}, {"result", first.result}, {"message", host_app::ResultMessage(first.result)}};
        if (ok) out.update(InfoJson(first.info));
        if (split) {
            Json list = Json::array();
            for (const Stream& s : streams) {
                Json entry{{"index", s.index}, {"result", s.result}};
                if (Described(s.result)) entry.update(InfoJson(s.info));
                list.push_back(std::move(entry));
            }
            out["streams"] = std::move(list);
            out["notice"] = notice;
        }
        if (riff) {
            out["riff"] = {{"form", riff->form}, {"size", riff->riffSize}, {"fileSize", riff->fileSize}};
            out["chunks"] = ChunksJson(riff->chunks);
            if (riff->limitReached) out["chunksLimited"] = true;
        } else {
            out["chunks"] = nullptr;
            out["chunkError"] = chunkError;
        }
        PrintJson(out);
    } else {
        const wave_import::FileInfoRecord& info = first.info;
        std::printf("File         : %s\n", path.c_str());
        std::printf("Result       : %s\n", ResultText(first.result).c_str());
        if (ok) {
            std::printf("Channels     : %u\n", info.channelCount);
            std::printf("Sample rate  : %g\n", double(info.sampleRate));
            std::printf("Sample type  : %u (%s)\n", info.sampleType, SampleTypeName(info.sampleType));
            std::printf("Frames       : %lld\n", (long long)info.frameCount);
            std::printf("Duration     : %s\n", Duration(info.frameCount, info.sampleRate).c_str());
            std::printf("Access flags : %s\n", AccessText(info.accessFlags).c_str());
        }
        if (split) {
            std::printf("Streams      : %zu\n", streams.size());
            for (const Stream& s : streams) {
                std::printf("  stream %-4d: result %s", s.index, ResultText(s.result).c_str());
                if (Described(s.result)) {
                    std::printf(", %u channel%s, %lld frames", s.info.channelCount, s.info.channelCount == 1 ? "" : "s",
                                (long long)s.info.frameCount);
                }
                std::printf("\n");
            }
            std::printf("Notice       : %s\n", notice.empty() ? "(none)" : notice.c_str());
        }
        if (riff) {
            std::printf("Chunks       : file of %llu bytes\n", (unsigned long long)riff->fileSize);
            std::printf("  %12s %10s  %s\n", "offset", "size", "chunk");
            PrintChunks(riff->chunks, 0);
            if (riff->limitReached) std::printf("  ... more chunks than %zu\n", kMaxChunks);
        } else {
            std::printf("Chunks       : %s\n", chunkError.c_str());
        }
    }
    if (!ok) {
        Complain("info", path + ": " + ResultText(first.result));
        return kExitFailure;
    }
    for (const Stream& s : streams) {
        if (!Described(s.result)) {
            Complain("info", path + ": stream " + std::to_string(s.index) + ": " + ResultText(s.result));
            return kExitFailure;
        }
    }
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "info", "describe a file: format, length, chunks, streams", kProse);
    auto options = std::make_shared<InfoOptions>();
    command->add_option("FILE", options->files, "the file to describe")->type_name("");
    command->add_flag("--split", options->split,
                      "let the module present a file of more than two channels as one mono stream per channel; "
                      "lists every stream and the module's notice");
    command->add_flag("--json", options->json, "print JSON instead of text");
    command->callback([&line, options] { line.run = [&line, options] { return RunInfo(*options, line.global); }; });
}

}  // namespace wavhost
