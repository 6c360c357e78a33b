// What the reliability tests share: one host and the module file for the
// program, source files written by sox with their decode by libsndfile, the
// count of everything a file can hold on to, and a host that drives a file
// step by step while it checks each delivery against the decode.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "acm/fault_injection.h"
#include "edit_test_files.h"
#include "host_app/fault_injection.h"
#include "host_app/host.h"
#include "module_session.h"
#include "sndfile_reader.h"
#include "wave_import/wave_import.h"
#include "win32/fault_injection.h"

namespace wave_test {

// Everything a file's requests could leave behind: host buffers once the
// cache has let go of every block, kernel objects, and codec streams.
struct Census {
    int32_t liveBuffers = 0;
    win32_fault::OpenObjects kernel;
    uint32_t codecStreams = 0;

    bool operator==(const Census&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Census& c) {
    return out << "{buffers " << c.liveBuffers << ", files " << c.kernel.files << ", ports " << c.kernel.ports
               << ", threads " << c.kernel.threads << ", memory blocks " << c.kernel.memoryBlocks
               << ", codec streams " << c.codecStreams << "}";
}

inline Census TakeCensus(host_app::Host& host) {
    host.EvictAll();
    return {host.LiveBuffers(), win32_fault::CountOpenObjects(), acm_fault::OpenStreams()};
}

inline void ResetAllHooks() {
    win32_fault::Reset();
    acm_fault::Reset();
    host_fault::Reset();
}

// A source file and what the module must deliver for it: libsndfile's 16-bit
// decode as the floats s / 32768, interleaved.
struct Source {
    std::string path;
    int channels = 0;
    int64_t frames = 0;
    bool compressed = false;
    std::vector<float> samples;

    float at(int64_t frame, int channel) const {
        return frame < frames ? samples[std::size_t(frame) * channels + channel] : 0.0f;
    }
};

inline std::optional<Source> DecodeSource(const std::string& path, bool compressed) {
    wave_test::SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    const std::vector<int16_t> pcm = file.Read<int16_t>();
    if (file.FramesIn(pcm) != file.info().frames) return std::nullopt;
    Source s;
    s.path = path;
    s.channels = file.info().channels;
    s.frames = file.info().frames;
    s.compressed = compressed;
    s.samples.reserve(pcm.size());
    for (int16_t v : pcm) s.samples.push_back(float(v) / 32768.0f);
    return s;
}

// Source frames [first, first + count) on every output channel, zeros past
// the end; bit for bit.
inline ::testing::AssertionResult DeliversFrames(const std::vector<std::vector<float>>& out,
                                                 const Source& source, int64_t first, uint32_t count) {
    if (out.size() != std::size_t(source.channels)) {
        return ::testing::AssertionFailure()
               << out.size() << " outputs for " << source.channels << " channels";
    }
    for (int c = 0; c < source.channels; ++c) {
        if (out[c].size() < count) return ::testing::AssertionFailure() << "output " << c << " is short";
        for (uint32_t i = 0; i < count; ++i) {
            const float want = source.at(first + i, c);
            if (std::memcmp(&out[c][i], &want, sizeof want) != 0) {
                return ::testing::AssertionFailure() << "channel " << c << " frame " << first + i << ": "
                                                     << out[c][i] << ", expected " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// One request of a host's session with a file.
struct Step {
    enum Kind { kOpen, kDescribe, kImport, kImportNext, kRewind, kClose, kDispose };
    Kind kind;
    int64_t position = 0;
    uint32_t frames = 0;
};

inline const char* StepName(Step::Kind kind) {
    switch (kind) {
        case Step::kOpen: return "open";
        case Step::kDescribe: return "describe";
        case Step::kImport: return "import";
        case Step::kImportNext: return "import-next";
        case Step::kRewind: return "rewind";
        case Step::kClose: return "close";
        case Step::kDispose: return "dispose";
    }
    return "?";
}

// A host's session with one file. Each import's delivery is compared with
// the source's decode at the frames the host's own model of the positions
// names: explicit positions, the continuation after the last delivery, the
// sequential position and its rewind, and a compressed file's restart at 0.
class FileSession {
public:
    FileSession(host_app::Host& host, const host_app::ModuleLibrary& module, const Source& source)
        : source_(source), file_(host, module) {}

    int32_t Run(const Step& step) {
        switch (step.kind) {
            case Step::kOpen: return file_.Open(source_.path);
            case Step::kDescribe: return Describe();
            case Step::kImport: return Import(step.position, step.frames, false);
            case Step::kImportNext: return Import(next_, step.frames, true);
            case Step::kRewind: next_ = 0; return file_.Rewind();
            case Step::kClose: return file_.Close();
            case Step::kDispose: return file_.Dispose();
        }
        return -1;
    }

    host_app::ImportedFile& file() { return file_; }
    // FNV-1a over the bits of every sample the last successful import
    // delivered, output by output.
    uint64_t lastDigest() const { return digest_; }

private:
    int32_t Describe() {
        const int32_t result = file_.Describe(0);
        if (result != wave_import::resOk) return result;
        // The description a correct analysis gives; a compressed file's
        // length is the byte-rate estimate, which sox's files round up to.
        const wave_import::FileInfoRecord& info = file_.Info();
        EXPECT_EQ(uint32_t{info.channelCount}, uint32_t(source_.channels));
        if (!source_.compressed) {
            EXPECT_EQ(int64_t{info.frameCount}, source_.frames);
        }
        total_ = info.frameCount;
        resume_ = -1;
        next_ = 0;
        return result;
    }

    int32_t Import(int64_t position, uint32_t frames, bool sequential) {
        std::vector<std::vector<float>> out;
        const int32_t result =
            sequential ? file_.ImportNext(frames, out) : file_.Import(position, frames, out);
        if (result != wave_import::resOk) return result;
        int64_t first = position;
        if (source_.compressed) {
            first = position == 0 ? 0 : resume_;
        } else if (position < 0) {
            first = resume_;
        }
        // Continuing before any import has ended starts at the first frame.
        if (first < 0) first = 0;
        EXPECT_TRUE(DeliversFrames(out, source_, first, frames))
            << StepName(sequential ? Step::kImportNext : Step::kImport) << " at " << first;
        digest_ = 1469598103934665603ull;
        for (const std::vector<float>& channel : out) {
            for (float sample : channel) {
                uint32_t bits;
                std::memcpy(&bits, &sample, sizeof bits);
                digest_ = (digest_ ^ bits) * 1099511628211ull;
            }
        }
        resume_ = std::min<int64_t>(first + frames, total_);
        if (sequential) next_ = resume_;
        return result;
    }

    const Source& source_;
    host_app::ImportedFile file_;
    int64_t total_ = 0;
    int64_t resume_ = -1;
    int64_t next_ = 0;
    uint64_t digest_ = 0;
};

// One host and the module for the whole program, and the two sources every
// test may use: 16-bit stereo PCM over six reader blocks (1 MiB each), so
// that sequential reads start read-ahead, and stereo MS ADPCM over many
// codec blocks.
class ReliabilitySession : public ModuleSession {
protected:
    static void SetUpTestSuite() {
        if (prepared_) return;
        prepared_ = true;
        ASSERT_NO_FATAL_FAILURE(Load());
        dir_ = new ScratchDir;
        ASSERT_TRUE(dir_->ok());
        pcm_ = MakeSource("pcm.wav", "-r 44100 -c 2 -b 16 -t wavpcm", "synth 30 whitenoise", false);
        adpcm_ = MakeSource("adpcm.wav", "-r 22050 -c 2 -e ms-adpcm",
                            "synth 1.5 sine 300-3000 whitenoise vol 0.5", true);
    }

    void SetUp() override {
        ASSERT_NE(pcm_, nullptr);
        ASSERT_NE(adpcm_, nullptr);
        ResetAllHooks();
    }
    void TearDown() override { ResetAllHooks(); }

    // The session outlives every suite; Release ends it.
    static void TearDownTestSuite() {}

    static const Source& pcm() { return *pcm_; }
    static const Source& adpcm() { return *adpcm_; }
    static const ScratchDir& dir() { return *dir_; }

public:
    // After the last test: the module unloaded first, as a host unloads it
    // with every file closed, then the host and the files.
    static void Release() {
        Unload();
        delete pcm_;
        pcm_ = nullptr;
        delete adpcm_;
        adpcm_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

private:
    static Source* MakeSource(const std::string& name, const std::string& format, const std::string& effects,
                              bool compressed) {
        const std::string path = dir_->File(name);
        if (!wave_test::RunQuietly("sox -R -n " + format + " " + Quoted(path) + " " + effects))
            return nullptr;
        std::optional<Source> source = DecodeSource(path, compressed);
        return source ? new Source(std::move(*source)) : nullptr;
    }

    // Shared by every test of the program; released by Release.
    static inline bool prepared_ = false;
    static inline ScratchDir* dir_ = nullptr;
    static inline Source* pcm_ = nullptr;
    static inline Source* adpcm_ = nullptr;
};

}  // namespace wave_test
