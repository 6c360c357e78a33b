// The import selectors on a file state whose handler reads a synthetic
// stream, so that every delivered float is known in advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "synthetic_stream.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_test {
namespace {

using namespace wave_module;
using wave_import::ImportAudioRecord;

// Lies outside the range of decoded 16-bit samples, which run from -1 up to just below 1, so an
// element the selector never wrote can't be mistaken for audio or for the 0.0 of silence.
constexpr float kUntouched = -9.0f;

// A read that meets storage that cannot be had, as the standard containers
// report it.
template <typename Exception>
struct ReadWithoutStorage final : FrameReader {
    ReadOutcome ReadFrames(AsyncFileReader*, const AudioHandler&, int64_t, uint32_t, uint8_t*,
                           uint32_t&) override {
        if constexpr (std::is_same_v<Exception, std::length_error>) {
            throw Exception("block");
        } else {
            throw Exception();
        }
    }
    bool ReadsFileBytes() const override { return false; }
};

class ImportTest : public ::testing::Test {
protected:
    // Frames of the handler's block in a 16-bit stereo file.
    static constexpr int64_t kBlockFrames = AudioHandler::kBlockBytes / 4;
    static constexpr int64_t kTotal = kBlockFrames * 5 / 2;  // spans three blocks

    void SetUp() override { Configure(false); }

    // A 16-bit stereo file of kTotal frames, read through frames (the
    // synthetic stream unless given).
    void Configure(bool sequentialOnly, FrameReader* frames = nullptr) {
        StreamDescription stream;
        stream.sourceChannels = 2;
        stream.outputChannels = 2;
        stream.bytesPerSample = 2;
        stream.sampleType = kSampleInt16;
        stream.sequentialOnly = sequentialOnly;
        stream.totalFrames = kTotal;
        stream.dataOffset = 44;
        state_ = std::make_unique<WaveFileState>(FormatDescription{StoredFormat{}, stream, {}},
                                                 frames != nullptr ? *frames : stream_);
    }

    // Runs one selector into fresh buffers prefilled with kUntouched.
    int32_t Run(int32_t (*selector)(void*, void*, void*), int64_t position, uint32_t frames) {
        out_.assign(2, std::vector<float>(frames, kUntouched));
        pointers_ = {out_[0].data(), out_[1].data()};
        record_ = ImportAudioRecord{};
        record_.position = position;
        record_.frameCount = frames;
        record_.buffers = pointers_.data();
        record_.privateData = state_.get();
        // The synthetic stream needs no file reader: the value of a closed
        // file is passed.
        return selector(nullptr, nullptr, &record_);
    }
    int32_t Import(int64_t position, uint32_t frames) { return Run(HandleImportAudio, position, frames); }
    int32_t Next(uint32_t frames) { return Run(HandleImportAudioNext, 12345, frames); }

    // Frames [from, from + n) of the output hold stream frames starting at first.
    void ExpectAudio(uint32_t from, uint32_t n, int64_t first) {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries on
        // with its next statement.
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(out_[c][from + i], SyntheticStream::Expected(first + i, c))
                    << "channel " << c << " element " << from + i;
            }
        }
    }
    void ExpectAll(uint32_t from, uint32_t to, float value) {
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = from; i < to; ++i)
                ASSERT_EQ(out_[c][i], value) << "channel " << c << " element " << i;
        }
    }

    // The reference is good only until Configure replaces state_.
    AudioHandler& handler() { return state_->Handler(); }

    std::unique_ptr<WaveFileState> state_;
    SyntheticStream stream_;
    std::vector<std::vector<float>> out_;
    std::vector<float*> pointers_;
    ImportAudioRecord record_{};
};

TEST_F(ImportTest, PiecesOfEverySizeReassembleTheStreamAcrossBlocks) {
    for (const uint32_t piece : {1u, 999u, uint32_t(kBlockFrames - 1), uint32_t(kBlockFrames),
                                 uint32_t(kBlockFrames + 1), uint32_t(kTotal)}) {
        SCOPED_TRACE(piece);
        Configure(false);
        for (int64_t at = 0; at < kTotal; at += piece) {
            ASSERT_EQ(Import(at, piece), wave_import::resOk);
            const auto audio = uint32_t(std::min<int64_t>(piece, kTotal - at));
            ExpectAudio(0, audio, at);
            ExpectAll(audio, piece, 0.0f);
            EXPECT_EQ(handler().ResumeFrame(), at + audio);
        }
    }
}

TEST_F(ImportTest, EdgesOfTheAudio) {
    // An import of no frames still moves the resume position to where it was aimed.
    EXPECT_EQ(Import(100, 0), wave_import::resOk);
    EXPECT_EQ(handler().ResumeFrame(), 100);

    // A position equal to the total is a valid request that yields only silence; one frame further
    // is refused.
    EXPECT_EQ(Import(kTotal, 50), wave_import::resOk);
    ExpectAll(0, 50, 0.0f);
    EXPECT_EQ(handler().ResumeFrame(), kTotal);

    // Moves the resume position away from kTotal, so that a refused import which wrongly set it to
    // the end would show.
    handler().ResumeAt(777);
    EXPECT_EQ(Import(kTotal + 1, 50), wave_import::resBadRequest);
    ExpectAll(0, 50, kUntouched);
    EXPECT_EQ(handler().ResumeFrame(), 777);

    EXPECT_EQ(Import(kTotal - 10, 100), wave_import::resOk);
    ExpectAudio(0, 10, kTotal - 10);
    ExpectAll(10, 100, 0.0f);
    EXPECT_EQ(handler().ResumeFrame(), kTotal);
}

TEST_F(ImportTest, NextContinuesRewindRestartsAndMinusOneContinues) {
    ASSERT_EQ(Next(1000), wave_import::resOk);
    ExpectAudio(0, 1000, 0);
    ASSERT_EQ(Next(1000), wave_import::resOk);
    ExpectAudio(0, 1000, 1000);
    EXPECT_EQ(record_.position, 1000) << "the host's record carries the position used";
    ASSERT_EQ(Next(1000), wave_import::resOk);
    EXPECT_EQ(record_.position, 2000);
    ExpectAudio(0, 1000, 2000);

    // record_ still carries the file state from the last Run, which is how the rewind finds what
    // to reset.
    EXPECT_EQ(HandleRewindAudio(nullptr, nullptr, &record_), wave_import::resOk);
    ASSERT_EQ(Next(1000), wave_import::resOk);
    EXPECT_EQ(record_.position, 0);
    ExpectAudio(0, 1000, 0);

    ASSERT_EQ(Import(4000, 1000), wave_import::resOk);
    // The import before it ended at 4000 + 1000, so -1 picks up at frame 5000.
    ASSERT_EQ(Import(-1, 300), wave_import::resOk);
    ExpectAudio(0, 300, 5000);
}

TEST_F(ImportTest, ImportBeforeAnyOtherWithANegativePositionStartsAtTheFirstFrame) {
    ASSERT_EQ(Import(-1, 10), wave_import::resOk);
    ExpectAudio(0, 10, 0);
}

TEST_F(ImportTest, SequentialOnlyFilesContinueUnlessAskedForFrameZero) {
    Configure(true);  // stored as 16-bit: the codec path is not under test here
    ASSERT_EQ(Import(0, 3000), wave_import::resOk);
    ASSERT_EQ(Import(5000, 100), wave_import::resOk);
    ExpectAudio(0, 100, 3000);
    ASSERT_EQ(Import(0, 100), wave_import::resOk);
    ExpectAudio(0, 100, 0);
}

TEST_F(ImportTest, AFailingReadReturnsItsCodeAndKeepsWhatWasCopied) {
    // What the read gives, and what the host is told of it.
    const struct {
        ReadOutcome failWith;
        int32_t code;
    } cases[] = {
        {wave_import::resIoFailed, wave_import::resIoFailed},
        {wave_import::resNotOpen, wave_import::resNotOpen},
        {SuiteStatus{-3}, -3},
    };
    for (const auto& [failWith, code] : cases) {
        SCOPED_TRACE(code);
        Configure(false);
        stream_ = SyntheticStream{};
        // The sequential position, in the second block.
        const int64_t sequential = kBlockFrames + 808;
        const uint32_t asked = uint32_t(kBlockFrames) + 1808;
        ASSERT_EQ(Next(uint32_t(sequential)), wave_import::resOk);
        ASSERT_EQ(Import(0, 10), wave_import::resOk);  // block 0 holds frames up to kBlockFrames
        stream_.failFrom = kBlockFrames;
        stream_.failWith = failWith;
        EXPECT_EQ(Import(100, asked), code);
        ExpectAudio(0, uint32_t(kBlockFrames) - 100, 100);
        ExpectAll(uint32_t(kBlockFrames) - 100, asked, kUntouched);
        EXPECT_EQ(handler().ResumeFrame(), 10);

        // A failed Next leaves the sequential position where it was, not at
        // the end of the last random-access import (frame 10), so that its
        // retry delivers the frames it asked for.
        EXPECT_EQ(Next(50), code);
        EXPECT_EQ(record_.position, sequential);
        EXPECT_EQ(Next(50), code);
        EXPECT_EQ(record_.position, sequential);

        // Nothing stale is served once the reads work again.
        stream_.failFrom = INT64_MAX;
        const std::size_t readsBefore = stream_.reads.size();
        ASSERT_EQ(Import(kBlockFrames + 8, 10), wave_import::resOk);
        ExpectAudio(0, 10, kBlockFrames + 8);
        EXPECT_EQ(stream_.reads.size(), readsBefore + 1);
        ASSERT_EQ(Next(50), wave_import::resOk);
        EXPECT_EQ(record_.position, sequential);
        ExpectAudio(0, 50, sequential);
    }
}

TEST_F(ImportTest, StorageThatCannotBeHadIsReportedAsOutOfMemory) {
    ReadWithoutStorage<std::bad_alloc> noAllocation;
    ReadWithoutStorage<std::length_error> noLength;
    for (FrameReader* frames :
         {static_cast<FrameReader*>(&noAllocation), static_cast<FrameReader*>(&noLength)}) {
        Configure(false, frames);
        EXPECT_EQ(Import(0, 10), wave_import::resOutOfMemory);
        ExpectAll(0, 10, kUntouched);
        EXPECT_EQ(Next(10), wave_import::resOutOfMemory);
        ExpectAll(0, 10, kUntouched);
        // The retry starts where the failed one did.
        EXPECT_EQ(Next(10), wave_import::resOutOfMemory);
        EXPECT_EQ(record_.position, 0);
    }
}

TEST_F(ImportTest, RequestsWithoutAFileStateAreRefused) {
    float* none[2] = {nullptr, nullptr};
    ImportAudioRecord empty{};
    empty.frameCount = 10;
    empty.buffers = none;
    EXPECT_EQ(HandleImportAudio(nullptr, nullptr, &empty), wave_import::resBadRequest);
    EXPECT_EQ(HandleImportAudioNext(nullptr, nullptr, &empty), wave_import::resBadRequest);
    EXPECT_EQ(HandleImportAudio(nullptr, nullptr, nullptr), wave_import::resBadRequest);
    EXPECT_EQ(HandleImportAudioNext(nullptr, nullptr, nullptr), wave_import::resBadRequest);
    EXPECT_EQ(HandleRewindAudio(nullptr, nullptr, &empty), wave_import::resOk);
    EXPECT_EQ(HandleRewindAudio(nullptr, nullptr, nullptr), wave_import::resOk);
    EXPECT_EQ(stream_.reads.size(), 0u);
}

}  // namespace
}  // namespace wave_test
