// Trims cut short at every chunk of the copy, by the host's cancel and by a
// failed read or write: each leaves a WAVE file whose header describes
// exactly the frames in it, and ffmpeg and sox read exactly those frames, the
// source's samples from the start of the range. The remaining calls of a trim
// (opening, creating, seeking, patching the header) fail with the trim's own
// codes and leave no handle open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "reliability_session.h"

namespace wave_test {
namespace {

using namespace wave_import;

constexpr uint32_t kChunkFrames = 65536;
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo
constexpr uint32_t kStart = 1000;
// Five whole chunks and a short sixth.
constexpr uint32_t kCount = 5 * kChunkFrames + 777;
constexpr uint32_t kChunks = 6;

struct Cancel {
    uint32_t atCall;  // the progress call that answers 0, from 1
    uint32_t calls = 0;
};

int32_t XIMPORT_CDECL CancelAt(uint32_t, uint32_t, void* data) {
    auto* cancel = static_cast<Cancel*>(data);
    return ++cancel->calls == cancel->atCall ? 0 : 1;
}

class TrimInterrupted : public ReliabilitySession {
protected:
    void SetUp() override {
        ReliabilitySession::SetUp();
        file_ = std::make_unique<host_app::ImportedFile>(host(), module());
        ASSERT_EQ(file_->Open(pcm().path), resOk);
        ASSERT_EQ(file_->Describe(0), resOk);
        const Bytes source = ReadFile(pcm().path);
        const auto data = FindChunk(source, "data");
        ASSERT_TRUE(data.has_value());
        ASSERT_GE(data->size, (kStart + kCount) * kFrameBytes);
        sourceFormat_.assign(source.begin() + 20, source.begin() + 36);
        sourceAudio_.assign(source.begin() + data->bodyOffset + std::size_t(kStart) * kFrameBytes,
                            source.begin() + data->bodyOffset + std::size_t(kStart + kCount) * kFrameBytes);
        output_ = dir().File("trimmed.wav");
        scratch_ = dir().File("decoded.raw");
        before_ = win32_fault::CountOpenObjects();
    }
    void TearDown() override {
        file_.reset();
        ReliabilitySession::TearDown();
    }

    int32_t Trim(Cancel* cancel) {
        return file_->Trim(kStart, kCount, output_, cancel ? CancelAt : nullptr, cancel);
    }

    // The header describes `frames` frames and the file holds exactly them,
    // as this test reads the bytes and as ffmpeg and sox decode them.
    void ExpectFileOfFrames(uint32_t frames) const {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const Bytes out = ReadFile(output_);
        ASSERT_GE(out.size(), 44u);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(GetU32(out, 16), 16u);
        EXPECT_TRUE(Bytes(out.begin() + 20, out.begin() + 36) == sourceFormat_);
        EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
        EXPECT_EQ(GetU32(out, 40), frames * kFrameBytes);
        EXPECT_EQ(GetU32(out, 4), out.size() - 8);
        ASSERT_EQ(out.size(), 44u + frames * kFrameBytes);
        const Bytes expected(sourceAudio_.begin(), sourceAudio_.begin() + std::size_t(frames) * kFrameBytes);
        EXPECT_TRUE(Bytes(out.begin() + 44, out.end()) == expected) << "the audio is not the source's range";

        ASSERT_TRUE(wave_test::Run("ffmpeg -v error -nostdin -y -i " + Quoted(output_) + " -f s16le -c:a pcm_s16le " +
                        Quoted(scratch_)));
        EXPECT_TRUE(ReadFile(scratch_) == expected) << "ffmpeg reads other samples";
        std::remove(scratch_.c_str());
        ASSERT_TRUE(wave_test::Run("sox " + Quoted(output_) + " -t raw -e signed-integer -b 16 " + Quoted(scratch_)));
        EXPECT_TRUE(ReadFile(scratch_) == expected) << "sox reads other samples";
        std::remove(scratch_.c_str());
    }

    void ExpectNoHandleLeft() const { EXPECT_EQ(win32_fault::CountOpenObjects(), before_); }

    std::unique_ptr<host_app::ImportedFile> file_;
    Bytes sourceFormat_;
    Bytes sourceAudio_;
    std::string output_;
    std::string scratch_;
    win32_fault::OpenObjects before_;
};

uint32_t FramesOfChunks(uint32_t chunks) { return std::min(chunks * kChunkFrames, kCount); }

TEST_F(TrimInterrupted, ACompleteTrimIsTheWholeRange) {
    ASSERT_EQ(Trim(nullptr), resOk);
    ExpectFileOfFrames(kCount);
    ExpectNoHandleLeft();
}

TEST_F(TrimInterrupted, CancelAfterEveryChunkKeepsTheChunksCopied) {
    for (uint32_t k = 1; k <= kChunks; ++k) {
        SCOPED_TRACE("cancelled at chunk " + std::to_string(k));
        Cancel cancel{k};
        ASSERT_EQ(Trim(&cancel), resOk);
        EXPECT_EQ(cancel.calls, k);
        ExpectFileOfFrames(FramesOfChunks(k));
        ExpectNoHandleLeft();
    }
}

// The trim's reads are the source's, one per chunk; its first write is the
// header, then one per chunk.
TEST_F(TrimInterrupted, AFailedReadOrWriteAtEveryChunkKeepsTheChunksBefore) {
    struct Failure {
        const char* name;
        win32_fault::Call call;
        uint32_t callsBeforeChunks;
        DWORD error;
    };
    const Failure failures[] = {
        {"read", win32_fault::Call::ReadFile, 0, ERROR_READ_FAULT},
        {"write", win32_fault::Call::WriteFile, 1, ERROR_DISK_FULL},
    };
    for (const Failure& f : failures) {
        for (uint32_t k = 1; k <= kChunks; ++k) {
            SCOPED_TRACE(std::string(f.name) + " of chunk " + std::to_string(k) + " fails");
            win32_fault::FailNthCall(f.call, f.callsBeforeChunks + k, f.error);
            Cancel progress{0};
            ASSERT_EQ(Trim(&progress), resIoFailed);
            win32_fault::Reset();
            EXPECT_EQ(progress.calls, k - 1) << "progress is reported for each chunk copied";
            ExpectFileOfFrames(FramesOfChunks(k - 1));
            ExpectNoHandleLeft();
        }
    }
}

// Every other kernel call of a trim, each made to fail once.
TEST_F(TrimInterrupted, EveryOtherCallOfATrimMayFail) {
    struct Failure {
        const char* name;
        win32_fault::Call call;
        uint32_t nth;
        int32_t result;
        int64_t framesLeft;  // -1: no file the tools can read
    };
    const Failure failures[] = {
        // The source is opened first, then the destination is created.
        {"source open", win32_fault::Call::CreateFileW, 1, resOpenFailed, -1},
        {"destination create", win32_fault::Call::CreateFileW, 2, resIoFailed, -1},
        {"header write", win32_fault::Call::WriteFile, 1, resIoFailed, -1},
        // Seeks: the source to the range, then the two size fields.
        {"source seek", win32_fault::Call::SetFilePointerEx, 1, resIoFailed, 0},
        {"data size seek", win32_fault::Call::SetFilePointerEx, 2, resIoFailed, -1},
        {"riff size seek", win32_fault::Call::SetFilePointerEx, 3, resIoFailed, -1},
        {"data size write", win32_fault::Call::WriteFile, 2 + kChunks, resIoFailed, -1},
        {"riff size write", win32_fault::Call::WriteFile, 3 + kChunks, resIoFailed, -1},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        std::remove(output_.c_str());
        win32_fault::FailNthCall(f.call, f.nth, ERROR_GEN_FAILURE);
        EXPECT_EQ(Trim(nullptr), f.result);
        win32_fault::Reset();
        if (f.framesLeft >= 0) ExpectFileOfFrames(uint32_t(f.framesLeft));
        ExpectNoHandleLeft();
    }
    // A failed open or create leaves no file at all.
    std::remove(output_.c_str());
    win32_fault::FailNthCall(win32_fault::Call::CreateFileW, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Trim(nullptr), resOpenFailed);
    win32_fault::FailNthCall(win32_fault::Call::CreateFileW, 2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Trim(nullptr), resIoFailed);
    win32_fault::Reset();
    EXPECT_FALSE(std::filesystem::exists(output_));
}

}  // namespace
}  // namespace wave_test
