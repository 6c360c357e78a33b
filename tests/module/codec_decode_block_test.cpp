// The codec block step on real files through the kernel stand-in and the
// codec manager: failures leave nothing current, positions past the decoded
// blocks, the real length at the end of the data, and data past 2 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acm/fault_injection.h"
#include "audio/audio_handler.h"
#include "audio/codec_decoder.h"
#include "audio/wave_file_state.h"
#include "code_printers.h"
#include "entry/handlers.h"
#include "io/async_file_reader.h"
#include "io/reader_value.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "wave_test_files.h"
#include "win32/fault_injection.h"

namespace wave_test {
namespace {

using wave_module::AudioHandler;
using wave_module::WaveFileState;

constexpr uint16_t kImaBlockAlign = 256;
constexpr int64_t kImaBlockFrames = 505;  // one in the header, two per byte of 252
constexpr uint32_t kImaBlocks = 40;

// Mono IMA ADPCM of kImaBlocks blocks: headers with varied predictors and
// step indices, codes from a fixed seed. Every byte pattern is valid data.
Bytes ImaAdpcmData() {
    Bytes data;
    uint32_t seed = 99;
    for (uint32_t b = 0; b < kImaBlocks; ++b) {
        PutU16(data, uint16_t(int16_t(b * 1500 - 30000)));
        data.push_back(uint8_t(b * 7 % 89));
        data.push_back(0);
        for (int i = 4; i < kImaBlockAlign; ++i) {
            seed = seed * 1103515245u + 12345u;
            data.push_back(uint8_t(seed >> 16));
        }
    }
    return data;
}

Format ImaAdpcmFormat(uint32_t avgBytes) {
    Format f;
    f.tag = 0x11;
    f.channels = 1;
    f.rate = 8000;
    f.bits = 4;
    f.blockAlign = kImaBlockAlign;
    f.avgBytes = avgBytes;
    f.extension.clear();
    PutU16(f.extension, uint16_t(kImaBlockFrames));
    return f;
}

// The byte rate that gives the true length.
constexpr uint32_t kTrueAvgBytes = 8000 * kImaBlockAlign / kImaBlockFrames;

// A compressed file opened and described through the selectors, as import
// finds it; closed and disposed at the end.
class CodecFile {
public:
    CodecFile(host_app::Host& host, const std::string& path) : host_(host), path16_(host_app::ToUtf16(path)) {
        wave_import::FileOpenRecord open{};
        open.filePath = path16_.c_str();
        open.hostFileId = nextFileId_++;
        if (wave_module::HandleOpenFile(host_.Parms(), &slot_, &open) != wave_import::resOk) return;
        wave_import::InfoRequestRecord request{};
        request.reader = readerValue();
        described = wave_module::HandleGetInfo(nullptr, &request, &info);
        state = static_cast<WaveFileState*>(info.privateData);
        if (state != nullptr) opened = wave_module::OpenCodecStream(*state);
    }
    ~CodecFile() { wave_module::HandleDisposeFile(host_.Parms(), &slot_, state); }
    CodecFile(const CodecFile&) = delete;
    CodecFile& operator=(const CodecFile&) = delete;

    bool ok() const {
        return state != nullptr && described == wave_import::resOk && !opened.failed() &&
               handler().StoredType() == wave_module::kSampleCompressed;
    }
    AudioHandler& handler() const { return state->Handler(); }

    wave_module::DecodeOutcome Decode(int64_t pos) {
        cursor = wave_module::ImportCursor{pos, 1000};
        return wave_module::DecodeCodecBlock(*state, wave_module::ReaderFromValue(readerValue()), cursor);
    }

    // Frames of the current block from pos on, as the mono output delivers
    // them; empty unless the block holds them all.
    std::vector<float> BlockFrom(int64_t pos, int64_t frames) const {
        std::vector<float> out(frames, -2.0f);
        float* buffers[1] = {out.data()};
        wave_module::ImportCursor from{pos, uint32_t(frames)};
        handler().CopyOut(buffers, from);
        return from.remaining == 0 ? out : std::vector<float>{};
    }

    // selImportAudio of frames mono frames at position.
    int32_t Import(int64_t position, uint32_t frames, std::vector<float>& out) {
        out.assign(frames, -2.0f);
        float* buffers[1] = {out.data()};
        wave_import::ImportAudioRecord record{};
        record.position = position;
        record.frameCount = frames;
        record.buffers = buffers;
        record.privateData = state;
        return wave_module::HandleImportAudio(nullptr, readerValue(), &record);
    }

    // What the open stored in the file's slot, as the host passes it on.
    void* readerValue() const { return reinterpret_cast<void*>(uintptr_t{slot_}); }

    wave_import::FileInfoRecord info{};
    WaveFileState* state = nullptr;
    int32_t described = -1;
    wave_module::CodecResult opened{MMSYSERR_ERROR};
    // Where the last Decode left the import.
    wave_module::ImportCursor cursor;

private:
    host_app::Host& host_;
    std::u16string path16_;
    wave_import::ReaderSlot slot_ = wave_import::kNoReader;
    static inline uint32_t nextFileId_ = 0x5100;
};

class CodecDecodeBlock : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.Write("ima.wav", SimpleWave(ImaAdpcmFormat(kTrueAvgBytes), ImaAdpcmData()));
        ASSERT_FALSE(path_.empty());
    }
    void TearDown() override {
        win32_fault::Reset();
        acm_fault::Reset();
    }

    host_app::Host host_;
    TempDir dir_;
    std::string path_;
};

// One call of the kernel or of the codec manager made to fail.
struct StepFailure {
    const char* name;
    bool codecManager;
    uint32_t call;  // win32_fault::Call or acm_fault::Call
    uint32_t nth;
    uint32_t error;  // the kernel's error number or the manager's result
    wave_module::DecodeOutcome result;
};

void Arm(const StepFailure& f) {
    if (f.codecManager) {
        acm_fault::FailNthCall(acm_fault::Call(f.call), f.nth, f.error);
    } else {
        win32_fault::FailNthCall(win32_fault::Call(f.call), f.nth, f.error);
    }
}

constexpr uint32_t Kernel(win32_fault::Call c) { return uint32_t(c); }
constexpr uint32_t Manager(acm_fault::Call c) { return uint32_t(c); }

// A step that fails leaves no block current (the previous block's frames
// must not be served for the new position), records no table entry, holds
// no global memory, and the next step starts the codec afresh and decodes
// the block as a clean pass does.
TEST_F(CodecDecodeBlock, FailedStepsLeaveNothingBehind) {
    using win32_fault::Call;
    const StepFailure cases[] = {
        {"source buffer", false, Kernel(Call::GlobalAlloc), 1, ERROR_NOT_ENOUGH_MEMORY,
         wave_import::resOutOfMemory},
        {"decode buffer", false, Kernel(Call::GlobalAlloc), 2, ERROR_NOT_ENOUGH_MEMORY,
         wave_import::resOutOfMemory},
        {"conversion header", false, Kernel(Call::GlobalAlloc), 3, ERROR_NOT_ENOUGH_MEMORY,
         wave_import::resOutOfMemory},
        {"source buffer lock", false, Kernel(Call::GlobalLock), 1, ERROR_NOT_ENOUGH_MEMORY,
         wave_import::resOutOfMemory},
        {"conversion header lock", false, Kernel(Call::GlobalLock), 3, ERROR_NOT_ENOUGH_MEMORY,
         wave_import::resOutOfMemory},
        {"seek", false, Kernel(Call::SetFilePointerEx), 1, ERROR_INVALID_PARAMETER, wave_import::resIoFailed},
        {"read", false, Kernel(Call::ReadFile), 1, ERROR_READ_FAULT, wave_import::resIoFailed},
        {"second preparation", true, Manager(acm_fault::Call::PrepareHeader), 2, MMSYSERR_NOMEM,
         wave_import::resDecodeFailed},
        {"conversion", true, Manager(acm_fault::Call::Convert), 1, ACMERR_NOTPOSSIBLE,
         wave_import::resDecodeFailed},
    };
    CodecFile clean(host_, path_);
    ASSERT_TRUE(clean.ok());
    ASSERT_EQ(clean.Decode(0), wave_import::resOk);
    ASSERT_EQ(clean.Decode(kImaBlockFrames), wave_import::resOk);
    const std::vector<float> expected = clean.BlockFrom(kImaBlockFrames, kImaBlockFrames);
    ASSERT_EQ(expected.size(), size_t{kImaBlockFrames});

    for (const StepFailure& c : cases) {
        SCOPED_TRACE(c.name);
        CodecFile file(host_, path_);
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(file.Decode(0), wave_import::resOk);
        ASSERT_TRUE(file.handler().HasBlockAt(0));
        const uint32_t memoryBlocks = win32_fault::CountOpenObjects().memoryBlocks;

        Arm(c);
        EXPECT_EQ(file.Decode(kImaBlockFrames), c.result);
        win32_fault::Reset();
        acm_fault::Reset();
        EXPECT_EQ(win32_fault::CountOpenObjects().memoryBlocks, memoryBlocks);
        EXPECT_FALSE(file.handler().HasBlockAt(0));
        EXPECT_FALSE(file.handler().HasBlockAt(kImaBlockFrames));
        EXPECT_EQ(file.state->BlockTable().Entry(1).sourceBytes, 0u);
        EXPECT_FALSE(file.cursor.atEnd);
        EXPECT_EQ(file.cursor.remaining, 1000u);

        ASSERT_EQ(file.Decode(kImaBlockFrames), wave_import::resOk);
        EXPECT_EQ(win32_fault::CountOpenObjects().memoryBlocks, memoryBlocks);
        ASSERT_TRUE(file.handler().HasBlockAt(kImaBlockFrames));
        EXPECT_EQ(file.BlockFrom(kImaBlockFrames, kImaBlockFrames), expected);
    }
}

TEST_F(CodecDecodeBlock, MissingBlockTableIsOutOfMemory) {
    CodecFile file(host_, path_);
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file.Decode(0), wave_import::resOk);
    // As get-info leaves a file whose table could not be allocated.
    file.state->BlockTable() = wave_module::CodecBlockTable{};
    EXPECT_EQ(file.Decode(0), wave_import::resOutOfMemory);
    EXPECT_FALSE(file.handler().HasBlockAt(0));
}

// A position past every decoded block (the handler never asks for one, but
// nothing stops a caller) is reached by decoding the blocks before it in
// order, each recorded in the table, instead of reading at a wrong offset.
TEST_F(CodecDecodeBlock, PositionPastTheDecodedBlocksDecodesForward) {
    const int64_t position = 5 * kImaBlockFrames + 17;
    CodecFile clean(host_, path_);
    ASSERT_TRUE(clean.ok());
    std::vector<float> sequential;
    ASSERT_EQ(clean.Import(0, uint32_t(position + 300), sequential), wave_import::resOk);

    CodecFile file(host_, path_);
    ASSERT_TRUE(file.ok());
    file.handler().ResumeAt(position);
    std::vector<float> got;
    // Any position other than 0 continues from the handler's ResumeFrame().
    ASSERT_EQ(file.Import(1, 300, got), wave_import::resOk);
    EXPECT_EQ(got, std::vector<float>(sequential.begin() + position, sequential.end()));
    // Each entry holds whole codec blocks, and the entries stop with the one
    // that reaches the position.
    uint64_t decodedBytes = 0;
    int k = 0;
    for (; decodedBytes <= 2u * uint64_t(position); ++k) {
        const wave_module::BlockTableEntry entry = file.state->BlockTable().Entry(k);
        ASSERT_NE(entry.sourceBytes, 0u) << k;
        EXPECT_EQ(entry.sourceBytes % kImaBlockAlign, 0u) << k;
        EXPECT_EQ(entry.decodedBytes, entry.sourceBytes / kImaBlockAlign * 2u * kImaBlockFrames) << k;
        decodedBytes += entry.decodedBytes;
    }
    EXPECT_EQ(file.state->BlockTable().Entry(k).sourceBytes, 0u);
}

// When the data ends before the promised length (a frame-count record of
// three times the blocks' frames), the handler's length becomes what the
// data held, and the stream's end reaches the host as zeros.
TEST_F(CodecDecodeBlock, EndOfDataSetsTheRealLength) {
    Bytes fmt = FmtBody(ImaAdpcmFormat(kTrueAvgBytes));
    PutId(fmt, "Zvtq");
    PutU32(fmt, 3 * kImaBlocks * kImaBlockFrames);
    const std::string path =
        dir_.Write("short.wav", List("RIFF", "WAVE", {Chunk("fmt ", fmt), Chunk("data", ImaAdpcmData())}));
    CodecFile file(host_, path);
    ASSERT_TRUE(file.ok());
    const int64_t promised = file.handler().TotalFrames();
    ASSERT_GT(promised, int64_t{kImaBlocks} * kImaBlockFrames);
    std::vector<float> got;
    ASSERT_EQ(file.Import(0, uint32_t(promised), got), wave_import::resOk);
    EXPECT_EQ(file.handler().TotalFrames(), int64_t{kImaBlocks} * kImaBlockFrames);
    EXPECT_EQ(file.handler().ResumeFrame(), file.handler().TotalFrames());
    EXPECT_EQ(std::vector<float>(got.begin() + kImaBlocks * kImaBlockFrames, got.end()),
              std::vector<float>(promised - kImaBlocks * kImaBlockFrames, 0.0f));
}

// A decoded block larger than the handler's block enlarges it and fills it
// at once: one read and one conversion, not a second pass over the block.
TEST_F(CodecDecodeBlock, BlockLargerThanTheHandlersIsDecodedOnce) {
    // Mu-law, one byte a frame: one conversion of the whole data yields
    // twice its bytes, more than the handler's block holds.
    Format f;
    f.tag = 7;
    f.channels = 1;
    f.rate = 8000;
    f.bits = 8;
    f.hasCbSize = true;
    const uint32_t frames = wave_module::AudioHandler::kBlockBytes * 3 / 2;
    Bytes data(frames);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37);
    CodecFile file(host_, dir_.Write("mulaw.wav", SimpleWave(f, data)));
    ASSERT_TRUE(file.ok());
    ASSERT_LT(file.handler().BlockCapacity(), frames / 2);
    win32_fault::StartCounting();
    std::vector<float> got;
    ASSERT_EQ(file.Import(0, 100, got), wave_import::resOk);
    EXPECT_EQ(win32_fault::CallCount(win32_fault::Call::ReadFile), 1u);
    EXPECT_TRUE(file.handler().HasBlockAt(frames / 2 - 1));
    EXPECT_FALSE(file.handler().HasBlockAt(frames / 2));
}

// The data chunk of this file starts past 2 GiB (a sparse JUNK chunk before
// it): compressed blocks are read where they stand, not at a position
// wrapped to 32 bits.
TEST_F(CodecDecodeBlock, DataPastTwoGigabytesIsReadWhereItStands) {
    const Bytes data = ImaAdpcmData();
    const Bytes fmt = Chunk("fmt ", FmtBody(ImaAdpcmFormat(kTrueAvgBytes)));
    const uint32_t junkBytes = 0x80000000u;
    Bytes head;
    PutId(head, "RIFF");
    PutU32(head, uint32_t(4 + fmt.size() + 8 + junkBytes + 8 + data.size()));
    PutId(head, "WAVE");
    head.insert(head.end(), fmt.begin(), fmt.end());
    PutId(head, "JUNK");
    PutU32(head, junkBytes);
    Bytes tail;
    PutId(tail, "data");
    PutU32(tail, uint32_t(data.size()));
    tail.insert(tail.end(), data.begin(), data.end());

    const std::string path = dir_.File("far.wav");
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const off_t tailAt = off_t(head.size()) + off_t(junkBytes);
    const bool written = ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
                         ::pwrite(fd, tail.data(), tail.size(), tailAt) == ssize_t(tail.size());
    ::close(fd);
    ASSERT_TRUE(written);

    CodecFile near(host_, path_);
    CodecFile far(host_, path);
    ASSERT_TRUE(near.ok());
    ASSERT_TRUE(far.ok());
    ASSERT_GT(far.handler().DataOffset(), int64_t{0x7FFFFFFF});
    std::vector<float> expected;
    std::vector<float> got;
    ASSERT_EQ(near.Import(0, kImaBlocks * kImaBlockFrames, expected), wave_import::resOk);
    ASSERT_EQ(far.Import(0, kImaBlocks * kImaBlockFrames, got), wave_import::resOk);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace wave_test
