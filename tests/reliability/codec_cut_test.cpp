// Compressed files cut under the module, at every moment of a host's
// session: after the open, after describe and after the first import. Bytes
// the file held when it was opened are audio or a failure (resIoFailed),
// never silence: a session on the cut file delivers exactly what a session
// on the whole file delivers, up to the frames its own description counts,
// and zeros only past them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "reliability_session.h"

namespace wave_test {
namespace {

using namespace wave_import;

enum class Moment { kAfterOpen, kAfterDescribe, kAfterFirstImport };

const char* MomentName(Moment m) {
    switch (m) {
        case Moment::kAfterOpen: return "after open";
        case Moment::kAfterDescribe: return "after describe";
        case Moment::kAfterFirstImport: return "after first import";
    }
    return "?";
}

// A data chunk whose size field says "unknown", as a writer to a pipe leaves
// it, on a file that has a frame count: the count, not the chunk, bounds the
// audio.
void UnknownDataSize(Bytes& b) {
    const auto data = FindChunk(b, "data");
    ASSERT_TRUE(data.has_value());
    for (int i = 0; i < 4; ++i) b[data->headerAt + 4 + i] = 0xFF;
}

struct Writer {
    const char* name;
    const char* command;  // {stereo}, {mono8k}: sources; {out}: the file written
    void (*edit)(Bytes&);
};

#define FF "ffmpeg -nostdin -v error -y "
const Writer kWriters[] = {
    {"sox ms adpcm", "sox {stereo22k} -e ms-adpcm {out}", nullptr},
    {"ffmpeg ima adpcm", FF "-i {stereo22k} -c:a adpcm_ima_wav {out}", nullptr},
    {"sox gsm", "sox {mono8k} -e gsm-full-rate {out}", nullptr},
    {"ffmpeg mp3 cbr", FF "-i {stereo} -c:a libmp3lame -b:a 128k {out}", nullptr},
    {"ffmpeg mp3 cbr, data size unknown", FF "-i {stereo} -c:a libmp3lame -b:a 128k {out}", UnknownDataSize},
    {"ffmpeg mp3 vbr", FF "-i {stereo} -c:a libmp3lame -q:a 2 {out}", nullptr},
    {"ffmpeg mp3 vbr, data size unknown", FF "-i {stereo} -c:a libmp3lame -q:a 2 {out}", UnknownDataSize},
    {"ffmpeg mp3 to a pipe", FF "-i {stereo} -c:a libmp3lame -b:a 128k -f wav pipe:1 > {out}", nullptr},
};
#undef FF

// Where the file is cut: a fraction of the data chunk's bytes in the file,
// plus a few bytes so that the cut falls inside a codec block or frame.
struct Cut {
    double fraction;
    uint32_t extra;
};
const Cut kCuts[] = {{0.35, 1}, {0.8, 3}};

constexpr uint32_t kRequestFrames = 4000;

struct SessionRun {
    int32_t described = resOk;
    int64_t frames = 0;
    std::vector<int32_t> results;
    std::vector<std::vector<std::vector<float>>> deliveries;  // of each successful request
};

std::string Replace(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// Every successful request of the cut file's session gives what the same
// request of the whole file's gave, up to the cut file's own count, and
// zeros past it.
::testing::AssertionResult DeliversAsTheWholeFile(const SessionRun& cut, const SessionRun& whole) {
    for (std::size_t i = 0; i < cut.deliveries.size(); ++i) {
        for (std::size_t ch = 0; ch < cut.deliveries[i].size(); ++ch) {
            for (uint32_t f = 0; f < kRequestFrames; ++f) {
                const int64_t frame = int64_t(i) * kRequestFrames + f;
                const float want = frame < cut.frames ? whole.deliveries[i][ch][f] : 0.0f;
                const float have = cut.deliveries[i][ch][f];
                if (std::memcmp(&have, &want, sizeof have) != 0) {
                    return ::testing::AssertionFailure()
                           << "request " << i << " channel " << ch << " frame " << frame << ": " << have
                           << ", the whole file gives " << want;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class CodecCut : public ReliabilitySession {
protected:
    static void SetUpTestSuite() {
        ReliabilitySession::SetUpTestSuite();
        if (sourcesWritten_) return;
        sourcesWritten_ = true;
        const std::pair<const char*, const char*> synths[] = {
            {"stereo", "-r 44100 -c 2 -b 16 {} synth 3 sine 300-3000 sine 500 gain -3"},
            {"stereo22k", "-r 22050 -c 2 -b 16 {} synth 6 sine 200-2000 sine 700 gain -3"},
            {"mono8k", "-r 8000 -c 1 -b 16 {} synth 6 sine 440 gain -3"},
        };
        for (const auto& [key, synth] : synths) {
            const std::string path = SourcePath(key);
            ASSERT_TRUE(RunQuietly("sox -R -n " + Replace(synth, "{}", Quoted(path)))) << key;
        }
    }

    // The writer's file, edited; empty when the tool failed.
    std::string Write(const Writer& w) {
        std::string command = w.command;
        for (const char* key : {"stereo22k", "stereo", "mono8k"}) {
            command = Replace(command, std::string("{") + key + "}", Quoted(SourcePath(key)));
        }
        const std::string path = dir().File("written.wav");
        if (!RunQuietly("(" + Replace(command, "{out}", Quoted(path)) + ")")) return {};
        if (w.edit != nullptr) {
            Bytes b = ReadFile(path);
            w.edit(b);
            if (!WriteFile(path, b)) return {};
        }
        return path;
    }

    // Opens, describes and imports the file sequentially to one request past
    // its end, stopping at the first failure; with cutTo, the file is cut to
    // that many bytes at the moment given.
    SessionRun Session(const std::string& path, std::optional<uint64_t> cutTo, Moment moment) {
        SessionRun run;
        auto cut = [&](Moment now) {
            if (cutTo && moment == now) {
                EXPECT_EQ(truncate(path.c_str(), off_t(*cutTo)), 0);
            }
        };
        host().EvictAll();
        host_app::ImportedFile file(host(), module());
        EXPECT_EQ(file.Open(path), resOk);
        cut(Moment::kAfterOpen);
        run.described = file.Describe();
        if (run.described != resOk) return run;
        run.frames = file.Info().frameCount;
        cut(Moment::kAfterDescribe);
        for (int64_t asked = 0; asked <= run.frames; asked += kRequestFrames) {
            std::vector<std::vector<float>> out;
            const int32_t result = file.ImportNext(kRequestFrames, out);
            run.results.push_back(result);
            if (result != resOk) break;
            run.deliveries.push_back(std::move(out));
            if (asked == 0) cut(Moment::kAfterFirstImport);
        }
        return run;
    }

    // In the program's scratch directory, which outlives every suite.
    static std::string SourcePath(const std::string& key) { return dir().File("codec-cut-" + key + ".wav"); }

    static inline bool sourcesWritten_ = false;
};

TEST_F(CodecCut, DeliversTheWholeFilesAudioOrFailsNeverSilence) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string written = Write(w);
        ASSERT_FALSE(written.empty()) << w.command;
        const Bytes whole = ReadFile(written);
        const auto data = FindChunk(whole, "data");
        ASSERT_TRUE(data.has_value());
        const uint64_t dataInFile = std::min<uint64_t>(data->size, whole.size() - data->bodyOffset);

        const std::string path = dir().File("cut.wav");
        ASSERT_TRUE(WriteFile(path, whole));
        const SessionRun healthy = Session(path, std::nullopt, Moment::kAfterOpen);
        ASSERT_EQ(healthy.described, resOk);
        ASSERT_GT(healthy.frames, 2 * int64_t(kRequestFrames));
        ASSERT_EQ(healthy.results.back(), resOk) << "the whole file does not import";

        for (const Cut& c : kCuts) {
            for (Moment moment : {Moment::kAfterOpen, Moment::kAfterDescribe, Moment::kAfterFirstImport}) {
                const uint64_t cutTo = data->bodyOffset + uint64_t(c.fraction * double(dataInFile)) + c.extra;
                SCOPED_TRACE(std::string(MomentName(moment)) + ", cut to " + std::to_string(cutTo));
                ASSERT_TRUE(WriteFile(path, whole));
                const SessionRun cut = Session(path, cutTo, moment);
                ASSERT_EQ(cut.described, resOk);
                // Counted from what the file held at describe: the whole
                // file's count or less.
                ASSERT_LE(cut.frames, healthy.frames);
                EXPECT_TRUE(DeliversAsTheWholeFile(cut, healthy));
                const int32_t last = cut.results.back();
                EXPECT_TRUE(last == resOk || last == resIoFailed) << "ended with " << last;
                // Audio the description counts that the cut took away is a
                // failure: no session on the cut file runs to the end of a
                // count it shares with the whole file.
                if (cut.frames == healthy.frames) {
                    EXPECT_EQ(last, resIoFailed)
                        << "the cut part read as " << (last == resOk ? "audio" : "?");
                }
            }
        }
    }
}

}  // namespace
}  // namespace wave_test
