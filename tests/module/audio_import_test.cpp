// The import selectors on a file state whose handler reads a synthetic
// stream, so that every delivered float is known in advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_test {
namespace {

using namespace wave_module;
using wave_import::ImportAudioRecord;

constexpr float kUntouched = -9.0f;

// Frame f, channel c of the stream is a 16-bit value derived from both.
struct Stream {
    int64_t failFrom = INT64_MAX;
    int32_t failWith = wave_import::resIoFailed;
    // Thrown by every read, as the standard containers throw when storage
    // cannot be had: 1 bad_alloc, 2 length_error.
    int throwing = 0;
    int reads = 0;

    static int16_t Sample(int64_t f, uint32_t c) { return int16_t(uint16_t((f * 13 + c * 7919) & 0xFFFF)); }
    static float Expected(int64_t f, uint32_t c) { return float(Sample(f, c)) / 32768.0f; }

    static int32_t Read(void* context, AudioHandler* h, int64_t position, uint32_t count, uint8_t* out,
                        uint32_t* framesRead) {
        auto* s = static_cast<Stream*>(context);
        ++s->reads;
        if (s->throwing == 1) throw std::bad_alloc();
        if (s->throwing == 2) throw std::length_error("block");
        if (position >= s->failFrom) return s->failWith;
        const uint32_t channels = h->SourceChannels();
        for (uint32_t f = 0; f < count; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                const auto v = uint16_t(Sample(position + f, c));
                out[2 * (f * channels + c)] = uint8_t(v);
                out[2 * (f * channels + c) + 1] = uint8_t(v >> 8);
            }
        }
        *framesRead = count;
        return 0;
    }
};

class ImportTest : public ::testing::Test {
protected:
    static constexpr int64_t kTotal = 20000;  // spans three 8192-frame blocks

    void SetUp() override { Configure(kAccessFlagsUncompressed); }

    void Configure(uint32_t access) {
        state_ = std::make_unique<WaveFileState>();
        state_->handler = std::make_unique<AudioHandler>(6);
        StreamDescription stream;
        stream.sourceChannels = 2;
        stream.outputChannels = 2;
        stream.bytesPerSample = 2;
        stream.sampleType = kSampleInt16;
        stream.accessFlags = access;
        stream.totalFrames = kTotal;
        stream.dataOffset = 44;
        state_->handler->Configure(stream, Stream::Read);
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
        return selector(nullptr, &stream_, &record_);
    }
    int32_t Import(int64_t position, uint32_t frames) { return Run(HandleImportAudio, position, frames); }
    int32_t Next(uint32_t frames) { return Run(HandleImportAudioNext, 12345, frames); }

    // Frames [from, from + n) of the output hold stream frames starting at first.
    void ExpectAudio(uint32_t from, uint32_t n, int64_t first) {
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(out_[c][from + i], Stream::Expected(first + i, c))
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

    AudioHandler& handler() { return *state_->handler; }

    std::unique_ptr<WaveFileState> state_;
    Stream stream_;
    std::vector<std::vector<float>> out_;
    std::vector<float*> pointers_;
    ImportAudioRecord record_{};
};

TEST_F(ImportTest, PiecesOfEverySizeReassembleTheStreamAcrossBlocks) {
    for (uint32_t piece : {1u, 999u, 8191u, 8192u, 8193u, 20000u}) {
        SCOPED_TRACE(piece);
        Configure(kAccessFlagsUncompressed);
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
    EXPECT_EQ(Import(100, 0), wave_import::resOk);
    EXPECT_EQ(handler().ResumeFrame(), 100);

    EXPECT_EQ(Import(kTotal, 50), wave_import::resOk);
    ExpectAll(0, 50, 0.0f);
    EXPECT_EQ(handler().ResumeFrame(), kTotal);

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
    EXPECT_EQ(state_->nextFrame, 2000);

    EXPECT_EQ(HandleRewindAudio(nullptr, nullptr, &record_), wave_import::resOk);
    EXPECT_EQ(state_->nextFrame, 0);
    ASSERT_EQ(Next(1000), wave_import::resOk);
    ExpectAudio(0, 1000, 0);

    ASSERT_EQ(Import(4000, 1000), wave_import::resOk);
    ASSERT_EQ(Import(-1, 300), wave_import::resOk);
    ExpectAudio(0, 300, 5000);
}

TEST_F(ImportTest, ImportBeforeAnyOtherWithANegativePositionStartsAtTheFirstFrame) {
    ASSERT_EQ(Import(-1, 10), wave_import::resOk);
    ExpectAudio(0, 10, 0);
}

TEST_F(ImportTest, SequentialOnlyFilesContinueUnlessAskedForFrameZero) {
    Configure(kAccessFlagsCompressed);  // stored as 16-bit: the codec path is not under test here
    ASSERT_EQ(Import(0, 3000), wave_import::resOk);
    ASSERT_EQ(Import(5000, 100), wave_import::resOk);
    ExpectAudio(0, 100, 3000);
    ASSERT_EQ(Import(0, 100), wave_import::resOk);
    ExpectAudio(0, 100, 0);
}

TEST_F(ImportTest, AFailingReadReturnsItsCodeAndKeepsWhatWasCopied) {
    for (int32_t code : {int32_t(wave_import::resIoFailed), int32_t(wave_import::resNotOpen), -3}) {
        SCOPED_TRACE(code);
        Configure(kAccessFlagsUncompressed);
        stream_ = Stream{};
        ASSERT_EQ(Import(0, 10), wave_import::resOk);  // block 0 holds frames 0..8191
        stream_.failFrom = 8192;
        stream_.failWith = code;
        EXPECT_EQ(Import(100, 10000), code);
        ExpectAudio(0, 8092, 100);
        ExpectAll(8092, 10000, kUntouched);
        EXPECT_EQ(handler().ResumeFrame(), 10);

        // A failed Next leaves the sequential position where it was, not at
        // the end of the last random-access import (frame 10), so that its
        // retry delivers the frames it asked for.
        state_->nextFrame = 9000;
        EXPECT_EQ(Next(50), code);
        EXPECT_EQ(state_->nextFrame, 9000);

        // Nothing stale is served once the reads work again.
        stream_.failFrom = INT64_MAX;
        const int readsBefore = stream_.reads;
        ASSERT_EQ(Import(8200, 10), wave_import::resOk);
        ExpectAudio(0, 10, 8200);
        EXPECT_EQ(stream_.reads, readsBefore + 1);
    }
}

TEST_F(ImportTest, StorageThatCannotBeHadIsReportedAsOutOfMemory) {
    for (int throwing : {1, 2}) {
        SCOPED_TRACE(throwing);
        stream_.throwing = throwing;
        EXPECT_EQ(Import(0, 10), wave_import::resOutOfMemory);
        ExpectAll(0, 10, kUntouched);
        EXPECT_EQ(Next(10), wave_import::resOutOfMemory);
        ExpectAll(0, 10, kUntouched);
    }
}

TEST_F(ImportTest, RequestsWithoutAFileStateAreRefused) {
    float* none[2] = {nullptr, nullptr};
    ImportAudioRecord empty{};
    empty.frameCount = 10;
    empty.buffers = none;
    EXPECT_EQ(HandleImportAudio(nullptr, &stream_, &empty), wave_import::resBadRequest);
    EXPECT_EQ(HandleImportAudioNext(nullptr, &stream_, &empty), wave_import::resBadRequest);
    EXPECT_EQ(HandleImportAudio(nullptr, &stream_, nullptr), wave_import::resBadRequest);
    EXPECT_EQ(HandleImportAudioNext(nullptr, &stream_, nullptr), wave_import::resBadRequest);
    EXPECT_EQ(HandleRewindAudio(nullptr, nullptr, &empty), wave_import::resOk);
    EXPECT_EQ(HandleRewindAudio(nullptr, nullptr, nullptr), wave_import::resOk);
    EXPECT_EQ(stream_.reads, 0);
}

}  // namespace
}  // namespace wave_test
