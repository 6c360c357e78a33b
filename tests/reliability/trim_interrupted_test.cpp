// Trims cut short at every chunk of the copy: a cancel by the host leaves a
// WAVE file whose header describes exactly the frames in it, and ffmpeg and
// sox read exactly those frames, the source's samples from the start of the
// range. A trim that fails at any call, or whose process is killed at any
// write, leaves the file it was to replace as it was, and no copy of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "reliability_session.h"
#include "trim_layout.h"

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
    uint32_t atCall;  // the progress call that asks to stop, from 1
    uint32_t calls = 0;
};

int32_t XIMPORT_CDECL CancelAt(uint32_t, uint32_t, void* data) {
    auto* cancel = static_cast<Cancel*>(data);
    return ++cancel->calls == cancel->atCall ? kTrimProgressStop : kTrimProgressGoOn;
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

    // The reads and seeks of the source's chunk headers, which come before
    // the copy: counted on a trim of no frames, whose own calls beside them
    // are the seek to the range, the header's write and the two sizes'
    // seeks and writes.
    struct Preamble {
        uint32_t reads = 0;
        uint32_t seeks = 0;
    };
    Preamble CountPreamble() {
        win32_fault::StartCounting();
        const int32_t result = file_->Trim(kStart, 0, output_, nullptr, nullptr);
        Preamble preamble{win32_fault::CallCount(win32_fault::Call::ReadFile),
                          win32_fault::CallCount(win32_fault::Call::SetFilePointerEx) - 3};
        const uint32_t writes = win32_fault::CallCount(win32_fault::Call::WriteFile);
        win32_fault::Reset();
        EXPECT_EQ(result, resOk);
        EXPECT_EQ(writes, 3u);
        EXPECT_GT(preamble.reads, 0u) << "the source's chunk headers were not read";
        std::remove(output_.c_str());
        return preamble;
    }

    // The header describes `frames` frames and the file holds exactly them,
    // as this test reads the bytes and as ffmpeg and sox decode them.
    void ExpectFileOfFrames(uint32_t frames) const {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const Bytes out = ReadFile(output_);
        const Bytes expected(sourceAudio_.begin(), sourceAudio_.begin() + std::size_t(frames) * kFrameBytes);
        EXPECT_TRUE(out == TrimLayout(sourceFormat_, expected.data(), expected.size()))
            << "not a complete file of the source's range";

        ASSERT_TRUE(wave_test::RunQuietly("ffmpeg -v error -nostdin -y -i " + Quoted(output_) +
                                          " -f s16le -c:a pcm_s16le " + Quoted(scratch_)));
        EXPECT_TRUE(ReadFile(scratch_) == expected) << "ffmpeg reads other samples";
        std::remove(scratch_.c_str());
        ASSERT_TRUE(wave_test::RunQuietly("sox " + Quoted(output_) + " -t raw -e signed-integer -b 16 " +
                                          Quoted(scratch_)));
        EXPECT_TRUE(ReadFile(scratch_) == expected) << "sox reads other samples";
        std::remove(scratch_.c_str());
    }

    void ExpectNoHandleLeft() const { EXPECT_EQ(win32_fault::CountOpenObjects(), before_); }

    // The output that was there before the trim, byte for byte, and no copy
    // beside it.
    void ExpectPreviousOutput() const {
        EXPECT_TRUE(ReadFile(output_) == previous_) << "the previous output was changed";
        EXPECT_FALSE(std::filesystem::exists(output_ + "~trim-0.tmp")) << "the copy was left behind";
    }
    void PutPreviousOutput() const { ASSERT_TRUE(WriteFile(output_, previous_)); }

    const Bytes previous_ = Bytes(5000, 0xA7);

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

// The trim's reads are the source's chunk headers', then one per chunk; its
// first write is the header, then one per chunk.
TEST_F(TrimInterrupted, AFailedReadOrWriteAtEveryChunkKeepsThePreviousOutput) {
    const Preamble preamble = CountPreamble();
    struct Failure {
        const char* name;
        win32_fault::Call call;
        uint32_t callsBeforeChunks;
        DWORD error;
    };
    const Failure failures[] = {
        {"read", win32_fault::Call::ReadFile, preamble.reads, ERROR_READ_FAULT},
        {"write", win32_fault::Call::WriteFile, 1, ERROR_DISK_FULL},
    };
    for (const Failure& f : failures) {
        for (uint32_t k = 1; k <= kChunks; ++k) {
            SCOPED_TRACE(std::string(f.name) + " of chunk " + std::to_string(k) + " fails");
            PutPreviousOutput();
            win32_fault::FailNthCall(f.call, f.callsBeforeChunks + k, f.error);
            Cancel progress{0};
            ASSERT_EQ(Trim(&progress), resIoFailed);
            win32_fault::Reset();
            EXPECT_EQ(progress.calls, k - 1) << "progress is reported for each chunk copied";
            ExpectPreviousOutput();
            ExpectNoHandleLeft();
        }
    }
}

// Every other kernel call of a trim, each made to fail once.
TEST_F(TrimInterrupted, EveryOtherCallOfATrimMayFail) {
    const Preamble preamble = CountPreamble();
    struct Failure {
        const char* name;
        win32_fault::Call call;
        uint32_t nth;
        int32_t result;
    };
    const Failure failures[] = {
        // The source is opened first, then the copy is created.
        {"source open", win32_fault::Call::CreateFileW, 1, resOpenFailed},
        {"copy create", win32_fault::Call::CreateFileW, 2, resIoFailed},
        // The source's chunk headers are read before the copy is created.
        {"chunk header read", win32_fault::Call::ReadFile, 1, resIoFailed},
        {"header write", win32_fault::Call::WriteFile, 1, resIoFailed},
        // Seeks: the source to the range, then the two size fields.
        {"source seek", win32_fault::Call::SetFilePointerEx, preamble.seeks + 1, resIoFailed},
        {"data size seek", win32_fault::Call::SetFilePointerEx, preamble.seeks + 2, resIoFailed},
        {"riff size seek", win32_fault::Call::SetFilePointerEx, preamble.seeks + 3, resIoFailed},
        {"data size write", win32_fault::Call::WriteFile, 2 + kChunks, resIoFailed},
        {"riff size write", win32_fault::Call::WriteFile, 3 + kChunks, resIoFailed},
        {"move into place", win32_fault::Call::MoveFileExW, 1, resIoFailed},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        PutPreviousOutput();
        win32_fault::FailNthCall(f.call, f.nth, ERROR_GEN_FAILURE);
        EXPECT_EQ(Trim(nullptr), f.result);
        win32_fault::Reset();
        ExpectPreviousOutput();
        ExpectNoHandleLeft();
    }
    // Without a previous output, a failed trim leaves no file at all.
    std::remove(output_.c_str());
    win32_fault::FailNthCall(win32_fault::Call::CreateFileW, 2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Trim(nullptr), resIoFailed);
    win32_fault::FailNthCall(win32_fault::Call::WriteFile, 3, ERROR_DISK_FULL);
    EXPECT_EQ(Trim(nullptr), resIoFailed);
    win32_fault::Reset();
    EXPECT_FALSE(std::filesystem::exists(output_));
    EXPECT_FALSE(std::filesystem::exists(output_ + "~trim-0.tmp"));
}

// The trim runs in a child process that is ended, as a kill would end it, at
// its Nth write or at its move into place, for every N. The parent finds the
// previous output exactly as it was, or, once the move has happened, the
// complete trim; never a file in between. A later trim then succeeds.
TEST_F(TrimInterrupted, AKillAtAnyWriteKeepsThePreviousOutput) {
    constexpr int kKilled = 77;
    // The writes of a whole trim: the header, one per chunk, the two sizes.
    constexpr uint32_t kWrites = 1 + kChunks + 2;
    struct Kill {
        win32_fault::Call call;
        uint32_t nth;
    };
    std::vector<Kill> kills;
    for (uint32_t n = 1; n <= kWrites; ++n) kills.push_back({win32_fault::Call::WriteFile, n});
    kills.push_back({win32_fault::Call::MoveFileExW, 1});
    kills.push_back({win32_fault::Call::MoveFileExW, 2});  // never reached: the trim completes

    for (const Kill& k : kills) {
        const bool completes = k.call == win32_fault::Call::MoveFileExW && k.nth == 2;
        SCOPED_TRACE(std::string(k.call == win32_fault::Call::WriteFile ? "write " : "move ") +
                     std::to_string(k.nth));
        PutPreviousOutput();
        std::filesystem::remove(output_ + "~trim-0.tmp");
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only this thread lives in the child: it trims and ends without
            // closing anything, as the worker thread it would wait for is
            // not there.
            win32_fault::ExitAtNthCall(k.call, k.nth, kKilled);
            _exit(Trim(nullptr) == resOk ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (completes) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            ExpectFileOfFrames(kCount);
        } else {
            ASSERT_EQ(WEXITSTATUS(status), kKilled) << "the trim was not killed there";
            EXPECT_TRUE(ReadFile(output_) == previous_) << "the previous output was changed";
        }
    }
    // The copy a killed trim left is held by no handle any more: the next
    // trim removes it, writes its own under that name and completes.
    PutPreviousOutput();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        win32_fault::ExitAtNthCall(win32_fault::Call::WriteFile, 3, kKilled);
        _exit(Trim(nullptr) == resOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const Bytes stale = ReadFile(output_ + "~trim-0.tmp");
    ASSERT_GT(stale.size(), kTrimAudioAt);
    ASSERT_EQ(Trim(nullptr), resOk);
    ExpectFileOfFrames(kCount);
    EXPECT_FALSE(std::filesystem::exists(output_ + "~trim-0.tmp")) << "the killed trim's copy stayed";
    EXPECT_FALSE(std::filesystem::exists(output_ + "~trim-1.tmp"));
    ExpectNoHandleLeft();

    // A copy that a handle still holds is a running trim's: it is skipped.
    ASSERT_TRUE(WriteFile(output_ + "~trim-0.tmp", stale));
    const std::string heldPath = output_ + "~trim-0.tmp";
    const std::u16string held16(heldPath.begin(), heldPath.end());  // the scratch path is ASCII
    HANDLE held = CreateFileW(reinterpret_cast<LPCWSTR>(held16.c_str()), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Trim(nullptr), resOk);
    ExpectFileOfFrames(kCount);
    CloseHandle(held);
    EXPECT_TRUE(ReadFile(output_ + "~trim-0.tmp") == stale) << "a held copy was touched";
    EXPECT_FALSE(std::filesystem::exists(output_ + "~trim-1.tmp"));
    std::filesystem::remove(output_ + "~trim-0.tmp");
}

}  // namespace
}  // namespace wave_test
