// Close and dispose: codec stream, reader and slot in that order, and the
// per-file state after them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "io_fixture.h"

namespace io_test {
namespace {

using wave_module::WaveFileState;

// True while the codec manager knows the stream.
bool StreamIsOpen(HACMSTREAM stream) {
    uint32_t bytes = 0;
    return acmStreamSize(stream, 64, &bytes, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR;
}

// A record as get-info leaves it for a compressed file: a decoding stream
// open (mu-law to 16-bit PCM), a handler and a block table.
WaveFileState* CompressedFileState() {
    auto* state = new WaveFileState;
    WAVEFORMATEX source{};
    source.wFormatTag = WAVE_FORMAT_MULAW;
    source.nChannels = 1;
    source.nSamplesPerSec = 8000;
    source.nAvgBytesPerSec = 8000;
    source.nBlockAlign = 1;
    source.wBitsPerSample = 8;
    EXPECT_EQ(acmFormatSuggest(nullptr, &source, &state->decodeFormat, sizeof state->decodeFormat, 0),
              MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamOpen(&state->acmStream, nullptr, &source, &state->decodeFormat, nullptr, 0, 0, 0),
              MMSYSERR_NOERROR);
    state->acmStreamOpen = 1;
    state->handler = std::make_unique<wave_module::AudioHandler>(2);
    state->blockTable = static_cast<wave_module::BlockTableEntry*>(
        std::calloc(wave_module::kBlockTableGrowth, sizeof(wave_module::BlockTableEntry)));
    state->blockTableCount = wave_module::kBlockTableGrowth;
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
        const HACMSTREAM stream = state->acmStream;
        OpenFile file(host, path);
        if (c.slot == kOpenReader) {
            ASSERT_EQ(file.Open(), resOk);
        }
        if (c.slot == kNullReader) file.slot = 0;

        void* param1 = c.slot == kNoSlot ? nullptr : &file.slot;
        EXPECT_EQ(wave_module::HandleCloseFile(nullptr, param1, state), resOk);

        EXPECT_EQ(StreamIsOpen(stream), !c.streamClosed);
        EXPECT_EQ(state->acmStreamOpen, c.streamClosed ? 0 : 1);
        EXPECT_EQ(state->acmStream, c.streamClosed ? nullptr : stream);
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
            stream = state->acmStream;
        } else if (c.withState) {
            state = new WaveFileState;
            state->handler = std::make_unique<wave_module::AudioHandler>(2);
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
