// Close and dispose: codec stream, reader and slot in that order, and the
// per-file state after them.
#include <gtest/gtest.h>

#include <cstring>

#include "acm/acm.h"
#include "audio/codec_decoder.h"
#include "audio/read_wave_frames.h"
#include "audio/wave_file_state.h"
#include "code_printers.h"
#include "io_fixture.h"

namespace io_test {
namespace {

using wave_module::WaveFileState;

// True while the codec manager knows the stream.
bool StreamIsOpen(HACMSTREAM stream) {
    uint32_t bytes = 0;
    return acmStreamSize(stream, 64, &bytes, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR;
}

// A record as get-info leaves it for a compressed file once import has
// begun: a decoding stream open (mu-law to 16-bit PCM), a handler and a
// block table.
WaveFileState* CompressedFileState() {
    WAVEFORMATEX source{};
    source.wFormatTag = WAVE_FORMAT_MULAW;
    source.nChannels = 1;
    source.nSamplesPerSec = 8000;
    source.nAvgBytesPerSec = 8000;
    source.nBlockAlign = 1;
    source.wBitsPerSample = 8;
    wave_module::FormatDescription description;
    std::memcpy(description.stored.codecFormat, &source, sizeof source);
    WAVEFORMATEX& decoded = description.stored.decodeFormat;
    EXPECT_EQ(acmFormatSuggest(nullptr, &source, &decoded, sizeof decoded, 0), MMSYSERR_NOERROR);
    description.stream.sourceChannels = 1;
    description.stream.outputChannels = 1;
    description.stream.bytesPerSample = 2;
    description.stream.sampleType = wave_module::kSampleCompressed;
    description.stream.sequentialOnly = true;
    auto* state = new WaveFileState(description, wave_module::WaveFrames());
    EXPECT_EQ(wave_module::OpenCodecStream(*state), wave_module::CodecResult{MMSYSERR_NOERROR});
    EXPECT_TRUE(state->BlockTable().Allocate());
    return state;
}

class CloseDisposeTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("data.bin");
        WritePatternFile(path, 4096);
    }
    std::string path;
};

TEST_F(CloseDisposeTest, CloseReleasesStreamAndReaderOnlyWhenTheSlotHoldsOne) {
    enum SlotKind { kNoSlot, kEmptySlot, kNullReader, kOpenReader };
    struct Case {
        const char* what;
        SlotKind slot;
        bool streamClosed;
    };
    const Case cases[] = {
        {"no slot", kNoSlot, false},
        {"empty slot", kEmptySlot, false},
        {"slot holding a null reader", kNullReader, true},
        {"slot holding a reader", kOpenReader, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveFileState* state = CompressedFileState();
        const HACMSTREAM stream = state->Codec().Handle();
        OpenFile file(host, path);
        if (c.slot == kOpenReader) {
            ASSERT_EQ(file.Open(), resOk);
        }
        if (c.slot == kNullReader) file.slot = 0;

        void* param1 = c.slot == kNoSlot ? nullptr : &file.slot;
        EXPECT_EQ(wave_module::HandleCloseFile(nullptr, param1, state), resOk);

        EXPECT_EQ(StreamIsOpen(stream), !c.streamClosed);
        EXPECT_EQ(state->Codec().IsOpen(), !c.streamClosed);
        EXPECT_EQ(state->Codec().Handle(), c.streamClosed ? nullptr : stream);
        EXPECT_EQ(file.slot, kNoReader);
        EXPECT_EQ(wave_module::CompletionWorker::Snapshot().openReaders, 0);

        // A second close finds the slot empty and changes nothing.
        EXPECT_EQ(wave_module::HandleCloseFile(nullptr, &file.slot, state), resOk);
        EXPECT_EQ(StreamIsOpen(stream), !c.streamClosed);

        // Dispose frees the record, so a stream that close left open goes too.
        EXPECT_EQ(wave_module::HandleDisposeFile(nullptr, nullptr, state), resOk);
        EXPECT_FALSE(StreamIsOpen(stream));
    }
}

// Dispose closes first, then frees handler, block table and record; what a
// file lacks (no table, no record) is skipped.
TEST_F(CloseDisposeTest, DisposeClosesAndFreesWhatTheFileHas) {
    struct Case {
        const char* what;
        bool compressed;
        bool withState;
    };
    for (const Case& c : {Case{"compressed file", true, true}, Case{"uncompressed file", false, true},
                          Case{"no record", false, false}}) {
        SCOPED_TRACE(c.what);
        OpenFile file(host, path);
        ASSERT_EQ(file.Open(), resOk);
        WaveFileState* state = nullptr;
        HACMSTREAM stream = nullptr;
        if (c.compressed) {
            state = CompressedFileState();
            stream = state->Codec().Handle();
        } else if (c.withState) {
            state = new WaveFileState(wave_module::FormatDescription{}, wave_module::WaveFrames());
        }
        EXPECT_EQ(wave_module::HandleDisposeFile(nullptr, &file.slot, state), resOk);
        EXPECT_EQ(file.slot, kNoReader);
        EXPECT_EQ(wave_module::CompletionWorker::Snapshot().openReaders, 0);
        if (c.compressed) {
            EXPECT_FALSE(StreamIsOpen(stream));
        }
    }
}

}  // namespace
}  // namespace io_test
