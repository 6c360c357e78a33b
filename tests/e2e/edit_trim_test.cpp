// Trim through the module on files written by sox and ffmpeg: the output's
// bytes against the WAVE layout built here from the source's own bytes, and
// its audio against libsndfile, ffmpeg and sox reading the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "edit_audio_readers.h"
#include "edit_session.h"
#include "edit_test_files.h"
#include "trim_layout.h"
#include "win32/fault_injection.h"
#include "win32/kernel.h"

namespace wave_test {
namespace {

using namespace wave_import;

constexpr uint32_t kChunkFrames = 65536;

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// sox noise: every byte of the data differs from its neighbours, so a copy
// that starts or ends one byte off cannot match.
std::string Sox(const std::string& format, const std::string& seconds) {
    return "sox -R -n " + format + " {out} synth " + seconds + " whitenoise";
}

// ffmpeg with a different signal in every channel.
std::string Ffmpeg(int channels, int rate, const std::string& seconds, const std::string& codec) {
    std::string expression;
    for (int c = 0; c < channels; ++c) {
        if (c) expression += "|";
        expression += "0.4*sin(2*PI*" + std::to_string(200 + 97 * c) + "*t)+0.5*(random(" +
                      std::to_string(c) + ")-0.5)";
    }
    return "ffmpeg -v error -nostdin -y -f lavfi -i 'aevalsrc=" + expression + ":s=" + std::to_string(rate) +
           ":d=" + seconds + "' -c:a " + codec + " {out}";
}

bool WriteSource(const std::string& command, const std::string& path) {
    return wave_test::RunQuietly(Replace(command, "{out}", Quoted(path)));
}

// The file a trim must write: "RIFF", "WAVE", the 28-byte room for a ds64
// chunk, a fmt chunk of 16 bytes (or an extensible format's cbSize + 18)
// taken from the source's fmt body, the filler that keeps room for
// metadata, the data chunk with the range's bytes from offset 8192 on, and a
// pad byte after odd audio.
Bytes ExpectedTrim(const Bytes& source, uint32_t start, uint32_t count) {
    const auto fmt = FindChunk(source, "fmt ");
    const auto data = FindChunk(source, "data");
    if (!fmt || !data) return {};
    Bytes body(source.begin() + fmt->bodyOffset, source.begin() + fmt->bodyOffset + fmt->size);
    const bool extensible = GetU16(body, 0) == 0xFFFE;
    const uint32_t fmtSize = extensible ? GetU16(body, 16) + 18u : 16u;
    body.resize(fmtSize, 0);
    // A mono extensible file is read with its channel mask cleared, and the
    // format written out is the one the file was read with.
    if (extensible && GetU16(body, 2) == 1) std::fill(body.begin() + 20, body.begin() + 24, 0);
    const uint32_t frameBytes = GetU16(body, 12);
    const std::size_t from = data->bodyOffset + std::size_t(start) * frameBytes;
    return TrimLayout(body, source.data() + from, std::size_t(count) * frameBytes);
}

// The progress reports a full copy gives: one per chunk of 65536 frames.
std::vector<std::pair<uint32_t, uint32_t>> ExpectedProgress(uint32_t count) {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    for (uint32_t done = 0; done < count;) {
        done += std::min(kChunkFrames, count - done);
        calls.emplace_back(done, count);
    }
    return calls;
}

struct TrimCase {
    const char* name;
    std::string command;
    uint32_t start;
    uint32_t count;
};

class EditTrimOutput : public EditSession, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(EditTrimOutput, IsTheSourceRangeInTheWaveLayout) {
    const TrimCase& c = GetParam();
    const std::string sourcePath = dir_.File("source.wav");
    const std::string outputPath = dir_.File("trimmed.wav");
    ASSERT_TRUE(WriteSource(c.command, sourcePath)) << c.command;
    const Bytes source = ReadFile(sourcePath);

    int32_t described = 0;
    auto file = OpenDescribed(sourcePath, &described);
    ASSERT_EQ(described, resOk);
    EXPECT_EQ(CanTrim(*file), resOk);
    ProgressLog progress;
    ASSERT_EQ(Trim(*file, outputPath, {c.start, c.count, LogProgress, &progress}), resOk);

    const Bytes output = ReadFile(outputPath);
    const Bytes expected = ExpectedTrim(source, c.start, c.count);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "the trimmed file differs from the layout";
    EXPECT_EQ(progress.calls, ExpectedProgress(c.count));

    // Two independent readers agree that the output holds the range.
    const auto whole = ReadWithSndfile(sourcePath, c.start, c.count);
    const auto trimmed = ReadWithSndfile(outputPath);
    ASSERT_TRUE(whole && trimmed);
    EXPECT_EQ(trimmed->frames, c.count);
    EXPECT_EQ(trimmed->channels, whole->channels);
    EXPECT_TRUE(trimmed->samples == whole->samples) << "libsndfile reads other samples";

    const Bytes sourceDecoded = DecodeWithFfmpeg(sourcePath, dir_.File("source.raw"));
    const Bytes outputDecoded = DecodeWithFfmpeg(outputPath, dir_.File("trimmed.raw"));
    const std::size_t frameBytes = std::size_t(whole->channels) * 4;
    ASSERT_GE(sourceDecoded.size(), (std::size_t(c.start) + c.count) * frameBytes);
    const Bytes range(sourceDecoded.begin() + std::size_t(c.start) * frameBytes,
                      sourceDecoded.begin() + (std::size_t(c.start) + c.count) * frameBytes);
    EXPECT_TRUE(outputDecoded == range) << "ffmpeg decodes other samples";

    const std::string soxRaw = " -t raw -e signed-integer -b 32 ";
    ASSERT_TRUE(wave_test::RunQuietly("sox " + Quoted(sourcePath) + soxRaw + Quoted(dir_.File("source.sox")) +
                                      " trim " + std::to_string(c.start) + "s " + std::to_string(c.count) +
                                      "s"));
    ASSERT_TRUE(
        wave_test::RunQuietly("sox " + Quoted(outputPath) + soxRaw + Quoted(dir_.File("trimmed.sox"))));
    const Bytes soxRange = ReadFile(dir_.File("source.sox"));
    EXPECT_EQ(soxRange.size(), std::size_t(c.count) * frameBytes);
    EXPECT_TRUE(ReadFile(dir_.File("trimmed.sox")) == soxRange) << "sox reads other samples";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EditTrimOutput,
    ::testing::Values(
        // Odd audio length: the pad byte, across two chunks.
        TrimCase{"u8_mono_pcm", Sox("-r 44100 -c 1 -b 8 -e unsigned-integer", "3"), 1001, 70001},
        TrimCase{"s16_stereo_pcm", Ffmpeg(2, 44100, "2", "pcm_s16le"), 0, kChunkFrames},
        TrimCase{"u8_three_channels_odd", Sox("-r 8000 -c 3 -b 8 -e unsigned-integer -t wavpcm", "1"), 4, 5},
        // The mask of a mono extensible file is written cleared.
        TrimCase{"s24_mono_extensible", Ffmpeg(1, 44100, "3", "pcm_s24le"), 65535, 65538},
        TrimCase{"s32_quad_extensible", Sox("-r 48000 -c 4 -b 32", "3"), 7, 2 * kChunkFrames},
        // An 18-byte fmt body (cbSize 0) is written with 16 bytes.
        TrimCase{"f32_stereo_float_fmt18", Sox("-r 22050 -c 2 -b 32 -e floating-point", "3"), 3, 60000},
        TrimCase{"f64_stereo_extensible_to_end", Ffmpeg(2, 8000, "3", "pcm_f64le"), 100, 23900},
        TrimCase{"s24_six_channels_pcm", Sox("-r 16000 -c 6 -b 24 -t wavpcm", "1"), 0, 1},
        TrimCase{"s16_eight_channels_extensible", Ffmpeg(8, 16000, "3", "pcm_s16le"), 1, 47999}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

class EditTrim : public EditSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EditSession::SetUp());
        sourcePath_ = dir_.File("source.wav");
        outputPath_ = dir_.File("trimmed.wav");
        // 16-bit stereo, 3 chunks of frames.
        ASSERT_TRUE(WriteSource(Ffmpeg(2, 44100, "4", "pcm_s16le"), sourcePath_));
        source_ = ReadFile(sourcePath_);
        int32_t described = 0;
        file_ = OpenDescribed(sourcePath_, &described);
        ASSERT_EQ(described, resOk);
        totalFrames_ = uint32_t(file_->Info().frameCount);
        ASSERT_EQ(totalFrames_, 4u * 44100);
    }

    // The output's header describes exactly the frames that follow it.
    void ExpectHeaderDescribesFrames(const Bytes& output, uint32_t start, uint32_t frames) const {
        EXPECT_TRUE(output == ExpectedTrim(source_, start, frames))
            << "expected a complete file of " << frames << " frames";
    }

    // A failed trim leaves the file it was to replace as it was, and no copy
    // of its own beside it.
    void ExpectPreviousOutputKept(const Bytes& previous) const {
        EXPECT_TRUE(ReadFile(outputPath_) == previous) << "the previous output was changed";
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File(""))) {
            EXPECT_EQ(entry.path().string().rfind(outputPath_ + "~", 0), std::string::npos)
                << entry.path() << " was left behind";
        }
    }
    const Bytes previous_ = Bytes(4000, 0x5C);

    std::string sourcePath_;
    std::string outputPath_;
    Bytes source_;
    std::unique_ptr<host_app::ImportedFile> file_;
    uint32_t totalFrames_ = 0;
};

TEST_F(EditTrim, ZeroFramesWriteTheBareHeaderWithoutProgress) {
    ProgressLog progress;
    ASSERT_EQ(Trim(*file_, outputPath_, {500, 0, LogProgress, &progress}), resOk);
    const Bytes output = ReadFile(outputPath_);
    ASSERT_EQ(output.size(), kTrimAudioAt);
    EXPECT_EQ(GetU32(output, 4), kTrimAudioAt - 8);
    EXPECT_EQ(GetU32(output, kTrimAudioAt - 4), 0u);
    ExpectHeaderDescribesFrames(output, 500, 0);
    EXPECT_TRUE(progress.calls.empty());
}

TEST_F(EditTrim, CancelKeepsTheChunksCopiedSoFar) {
    for (std::size_t stopAt : {std::size_t(1), std::size_t(2)}) {
        ProgressLog progress;
        progress.stopAt = stopAt;
        ASSERT_EQ(Trim(*file_, outputPath_, {10, totalFrames_ - 10, LogProgress, &progress}), resOk);
        EXPECT_EQ(progress.calls.size(), stopAt);
        ExpectHeaderDescribesFrames(ReadFile(outputPath_), 10, uint32_t(stopAt) * kChunkFrames);
    }
}

TEST_F(EditTrim, NullProgressDataNeverCallsBack) {
    ProgressLog unused;
    struct Guard {
        static int32_t XIMPORT_CDECL Fail(uint32_t, uint32_t, void*) {
            ADD_FAILURE() << "callback called without progress data";
            return kTrimProgressStop;
        }
    };
    ASSERT_EQ(Trim(*file_, outputPath_, {0, totalFrames_, Guard::Fail, nullptr}), resOk);
    ExpectHeaderDescribesFrames(ReadFile(outputPath_), 0, totalFrames_);
    // A null callback with progress data is as good as none.
    ASSERT_EQ(Trim(*file_, outputPath_, {0, 3, nullptr, &unused}), resOk);
    ExpectHeaderDescribesFrames(ReadFile(outputPath_), 0, 3);
}

// A range that reaches past the audio fails once the frames there are
// copied, and, like every failed trim, replaces nothing.
TEST_F(EditTrim, RangePastTheAudioFailsAndKeepsThePreviousOutput) {
    struct Case {
        uint32_t start;
        uint32_t count;
        uint32_t present;
    };
    for (const Case& c : {Case{totalFrames_ - 10, 100, 10}, Case{totalFrames_ + 5, 7, 0},
                          Case{0, 0xFFFFFFFFu, totalFrames_}}) {
        ASSERT_TRUE(WriteFile(outputPath_, previous_));
        ProgressLog progress;
        EXPECT_EQ(Trim(*file_, outputPath_, {c.start, c.count, LogProgress, &progress}), resIoFailed)
            << c.start << " + " << c.count;
        ExpectPreviousOutputKept(previous_);
        const uint32_t reported = progress.calls.empty() ? 0 : progress.calls.back().first;
        EXPECT_EQ(reported, c.present);
    }
}

TEST_F(EditTrim, ReplacesALongerDestination) {
    ASSERT_TRUE(WriteFile(outputPath_, Bytes(3 << 20, 0xEE)));
    ASSERT_EQ(Trim(*file_, outputPath_, {0, 1000, nullptr, nullptr}), resOk);
    ExpectHeaderDescribesFrames(ReadFile(outputPath_), 0, 1000);
}

// Replacing the destination must never take the source with it, however the
// destination names it.
TEST_F(EditTrim, NeverOverwritesItsOwnSource) {
    const std::string linked = dir_.File("hard-link.wav");
    std::filesystem::create_hard_link(sourcePath_, linked);
    const std::string dotted = dir_.File("./source.wav");
    for (const std::string& destination : {sourcePath_, dotted, linked}) {
        EXPECT_EQ(Trim(*file_, destination, {0, 1000, nullptr, nullptr}), resIoFailed) << destination;
        EXPECT_TRUE(ReadFile(sourcePath_) == source_) << destination;
    }
    // A symbolic link is a name of its own: it is replaced, its target kept.
    const std::string symbolic = dir_.File("symbolic-link.wav");
    std::filesystem::create_symlink(sourcePath_, symbolic);
    EXPECT_EQ(Trim(*file_, symbolic, {0, 1000, nullptr, nullptr}), resOk);
    EXPECT_TRUE(ReadFile(sourcePath_) == source_);
    ExpectHeaderDescribesFrames(ReadFile(symbolic), 0, 1000);

    // And the file still imports from its first frame.
    std::vector<std::vector<float>> audio;
    EXPECT_EQ(file_->Import(0, 16, audio), resOk);
}

// A kernel call made to fail once, armed before the trim or from its
// progress callback so that the failure meets a chosen chunk.
struct Fault {
    win32_fault::Call call;
    uint32_t nth;
    DWORD error;
};

int32_t XIMPORT_CDECL ArmAfterFirstChunk(uint32_t, uint32_t, void* data) {
    auto* fault = static_cast<Fault*>(data);
    if (fault->nth != 0) win32_fault::FailNthCall(fault->call, fault->nth, fault->error);
    fault->nth = 0;
    return kTrimProgressGoOn;
}

class EditTrimFaults : public EditTrim {
protected:
    void TearDown() override { win32_fault::Reset(); }
};

TEST_F(EditTrimFaults, AFailedCopyKeepsThePreviousOutput) {
    struct Case {
        const char* name;
        Fault fault;
        bool armFirst;  // before the trim, else after the first chunk
    };
    const Case cases[] = {
        {"first read", {win32_fault::Call::ReadFile, 1, ERROR_READ_FAULT}, true},
        {"second read", {win32_fault::Call::ReadFile, 1, ERROR_READ_FAULT}, false},
        {"second write", {win32_fault::Call::WriteFile, 1, ERROR_DISK_FULL}, false},
        {"the move into place", {win32_fault::Call::MoveFileExW, 1, ERROR_ACCESS_DENIED}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(outputPath_, previous_));
        Fault fault = c.fault;
        if (c.armFirst) {
            win32_fault::FailNthCall(fault.call, fault.nth, fault.error);
            fault.nth = 0;
        }
        EXPECT_EQ(Trim(*file_, outputPath_, {0, totalFrames_, ArmAfterFirstChunk, &fault}), resIoFailed);
        ExpectPreviousOutputKept(previous_);
        win32_fault::Reset();
    }
}

TEST_F(EditTrimFaults, AFailedHeaderOrPadKeepsThePreviousOutput) {
    // The first write is the header's: nothing more is written.
    ASSERT_TRUE(WriteFile(outputPath_, previous_));
    win32_fault::FailNthCall(win32_fault::Call::WriteFile, 1, ERROR_DISK_FULL);
    EXPECT_EQ(Trim(*file_, outputPath_, {0, 100, nullptr, nullptr}), resIoFailed);
    ExpectPreviousOutputKept(previous_);
    win32_fault::Reset();

    // 8-bit mono, 7 frames: the write after the audio is the pad byte.
    const std::string mono = dir_.File("mono.wav");
    ASSERT_TRUE(WriteSource(Sox("-r 8000 -c 1 -b 8 -e unsigned-integer -t wavpcm", "1"), mono));
    int32_t described = 0;
    auto file = OpenDescribed(mono, &described);
    ASSERT_EQ(described, resOk);
    Fault pad{win32_fault::Call::WriteFile, 1, ERROR_DISK_FULL};
    EXPECT_EQ(Trim(*file, outputPath_, {3, 7, ArmAfterFirstChunk, &pad}), resIoFailed);
    ExpectPreviousOutputKept(previous_);
    // Without the failure the pad byte is there.
    ASSERT_EQ(Trim(*file, outputPath_, {3, 7, nullptr, nullptr}), resOk);
    EXPECT_TRUE(ReadFile(outputPath_) == ExpectedTrim(ReadFile(mono), 3, 7));
}

TEST_F(EditTrim, OpenAndCreateFailuresTouchNothing) {
    ProgressLog progress;
    const std::string missingDir = dir_.File("no-such-dir/out.wav");
    EXPECT_EQ(Trim(*file_, missingDir, {0, 10, LogProgress, &progress}), resIoFailed);
    EXPECT_FALSE(std::filesystem::exists(missingDir));

    // The source is gone: nothing is deleted or created.
    const Bytes previous{1, 2, 3};
    ASSERT_TRUE(WriteFile(outputPath_, previous));
    std::filesystem::rename(sourcePath_, dir_.File("moved.wav"));
    EXPECT_EQ(Trim(*file_, outputPath_, {0, 10, LogProgress, &progress}), resOpenFailed);
    EXPECT_TRUE(ReadFile(outputPath_) == previous);
    EXPECT_TRUE(progress.calls.empty());
}

TEST_F(EditTrim, NoFileStateIsNothingToDo) {
    EXPECT_EQ(Trim(nullptr, file_->Path16(), outputPath_, {0, 10, nullptr, nullptr}), resOk);
    EXPECT_FALSE(std::filesystem::exists(outputPath_));
    wave_import::CanTrimRecord none{nullptr};
    EXPECT_EQ(Call(selCanTrim, &none, nullptr), resCannotTrim);
}

TEST_F(EditTrim, CompressedSourcesAreRefused) {
    for (const char* codec : {"adpcm_ms", "adpcm_ima_wav", "pcm_alaw", "pcm_mulaw"}) {
        const std::string path = dir_.File(std::string(codec) + ".wav");
        ASSERT_TRUE(wave_test::RunQuietly("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=r=8000:d=1' -c:a " +
                                          std::string(codec) + " " + Quoted(path)));
        int32_t described = 0;
        auto compressed = OpenDescribed(path, &described);
        ASSERT_EQ(described, resOk) << codec;
        EXPECT_EQ(CanTrim(*compressed), resCannotTrim) << codec;
        EXPECT_EQ(Trim(*compressed, outputPath_, {0, 10, nullptr, nullptr}), resCannotTrim) << codec;
        EXPECT_FALSE(std::filesystem::exists(outputPath_)) << codec;
    }
}

}  // namespace
}  // namespace wave_test
