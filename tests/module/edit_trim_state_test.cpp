// Trim on per-file states built here, for the stored formats and frame
// widths that no tool writes: which files are refused, how much of the
// stored fmt body goes out, and a source position beyond 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/read_wave_frames.h"
#include "audio/wave_file_state.h"
#include "edit_test_files.h"
#include "entry/handlers.h"
#include "host_app/host.h"
#include "trim_layout.h"
#include "wave/format_header.h"
#include "wave_import/wave_import.h"

namespace wave_test {
namespace {

using namespace wave_import;
using wave_module::StoredFormat;
using wave_module::StreamDescription;
using wave_module::WaveFileState;

void PutFormatU16(StoredFormat& s, uint32_t at, uint16_t v) {
    s.sourceFormat[at] = uint8_t(v);
    s.sourceFormat[at + 1] = uint8_t(v >> 8);
}

using FormatChange = std::function<void(StoredFormat&)>;

// A 16-bit stereo state as get-info leaves it for a PCM file whose data
// starts at dataOffset and holds frames frames; shape changes the stream and
// change the stored format before the state takes them.
std::unique_ptr<WaveFileState> PcmState(int64_t dataOffset, int64_t frames,
                                        void (*shape)(StreamDescription&) = nullptr,
                                        const FormatChange& change = nullptr) {
    StreamDescription stream;
    stream.sourceChannels = 2;
    stream.outputChannels = 2;
    stream.bytesPerSample = 2;
    stream.sampleType = wave_module::kSampleInt16;
    stream.sequentialOnly = false;
    stream.dataOffset = dataOffset;
    stream.totalFrames = frames;
    if (shape != nullptr) shape(stream);
    StoredFormat stored;
    const Bytes body = FmtBody(Format{});
    std::copy(body.begin(), body.end(), stored.sourceFormat);
    stored.fmtSize = uint32_t(body.size());
    if (change) change(stored);
    stored.header = wave_module::ReadFormat(stored);
    return std::make_unique<WaveFileState>(wave_module::FormatDescription{stored, stream, {}},
                                           wave_module::WaveFrames());
}

class EditTrimState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        source_ = dir_.File("source.raw");
        output_ = dir_.File("out.wav");
        source16_ = host_app::ToUtf16(source_);
        output16_ = host_app::ToUtf16(output_);
    }

    int32_t CanTrim(WaveFileState* state) {
        CanTrimRecord record{state};
        return wave_module::HandleCanTrim(nullptr, &record, nullptr);
    }
    int32_t Trim(WaveFileState* state, uint32_t start, uint32_t count) {
        FileOpenRecord sourceRecord{};
        sourceRecord.filePath = source16_.c_str();
        TrimRecord trim{};
        trim.privateData = state;
        trim.startFrame = start;
        trim.frameCount = count;
        trim.destinationPath = output16_.c_str();
        return wave_module::HandleTrimFile(nullptr, &sourceRecord, &trim);
    }

    ScratchDir dir_;
    std::string source_, output_;
    std::u16string source16_, output16_;
};

TEST_F(EditTrimState, FilesWithoutWholeFixedFramesAreRefused) {
    ASSERT_TRUE(WriteFile(source_, Bytes(4096, 0x11)));
    struct Case {
        const char* name;
        void (*stream)(StreamDescription&);
        FormatChange change;
    };
    const Case cases[] = {
        {"zero bytes per sample", [](StreamDescription& s) { s.bytesPerSample = 0; }, nullptr},
        {"zero channels", [](StreamDescription& s) { s.sourceChannels = 0; }, nullptr},
        // 20-bit samples in 3-byte containers: read as 2 bytes, stored as 3.
        {"block align disagrees", nullptr,
         [](StoredFormat& s) {
             PutFormatU16(s, 12, 6);
             PutFormatU16(s, 14, 20);
         }},
        {"sequential only", [](StreamDescription& s) { s.sequentialOnly = true; }, nullptr},
        {"compressed", [](StreamDescription& s) { s.sampleType = wave_module::kSampleCompressed; }, nullptr},
    };
    auto control = PcmState(0, 1024);
    EXPECT_EQ(CanTrim(control.get()), resOk);
    for (const Case& c : cases) {
        auto state = PcmState(0, 1024, c.stream, c.change);
        EXPECT_EQ(CanTrim(state.get()), resCannotTrim) << c.name;
        EXPECT_EQ(Trim(state.get(), 0, 16), resCannotTrim) << c.name;
        EXPECT_FALSE(std::filesystem::exists(output_)) << c.name;
    }
}

// The fmt body written is 16 bytes, or an extensible format's cbSize + 18,
// and never more than the chunk index stored. It stands after the room kept
// for a ds64 chunk, and the filler after it ends where the audio starts on a
// 4096-byte boundary, the next one for a body that leaves the filler less
// than its least room.
TEST_F(EditTrimState, FormatBodyStaysWithinTheStoredBytes) {
    struct Case {
        uint16_t tag;
        uint16_t cbSize;
        uint32_t fmtSize;
        uint32_t written;
        uint32_t audioAt;
    };
    const Case cases[] = {{1, 0, 18, 16, 8192},
                          {3, 0, 18, 16, 8192},
                          {0xFFFE, 22, 40, 40, 8192},
                          {0xFFFE, 30, 40, 40, 8192},
                          {0xFFFE, 23, 41, 41, 8192},
                          {0xFFFE, 2000, 2100, 1024, 12288},
                          {0xFFFE, 1100, 1024, 1024, 12288}};
    Bytes audio(400);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 7 + 3);
    ASSERT_TRUE(WriteFile(source_, audio));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.cbSize));
        auto state = PcmState(0, 100, nullptr, [&c](StoredFormat& s) {
            for (uint32_t i = 16; i < wave_module::kSourceFormatCapacity; ++i) s.sourceFormat[i] = uint8_t(i);
            PutFormatU16(s, 0, c.tag);
            PutFormatU16(s, 16, c.cbSize);
            s.fmtSize = c.fmtSize;
        });
        const uint8_t* stored = state->Format().sourceFormat;
        ASSERT_EQ(Trim(state.get(), 10, 5), resOk);

        const Bytes out = ReadFile(output_);
        const Bytes body(stored, stored + c.written);
        // An odd fmt body is followed by its pad byte, so the chunks after
        // it stand where a RIFF reader looks for them.
        EXPECT_TRUE(out == TrimLayout(body, audio.data() + 40, 20, c.audioAt));
        const auto data = FindChunk(out, "data");
        ASSERT_TRUE(data);
        EXPECT_EQ(data->bodyOffset, c.audioAt);
    }
}

// The room before the data is sized by the source's own items, not by its
// fillers or its audio's chunks, and no larger than 1 MiB whatever the
// source holds.
TEST_F(EditTrimState, MetadataRoomFollowsTheSourcesItems) {
    const Bytes audio(400, 0x3C);
    struct Case {
        const char* name;
        std::vector<Bytes> items;
        std::size_t leastRoom;  // of filler body
        std::size_t mostAudioAt;
    };
    const Case cases[] = {
        {"fillers and fact",
         {Chunk("FLLR", Bytes(100000)), Chunk("fact", Bytes(4)), Chunk("JUNK", Bytes(9000))},
         0,
         kTrimAudioAt},
        // Each item, and the larger once more beside its old copy.
        {"iXML and an odd LIST",
         {Chunk("iXML", Bytes(20000, 'x')), List("LIST", "INFO", {Chunk("INAM", Bytes(5, 'n'))})},
         2 * 20008 + 22,
         48 * 1024},
        {"an item past the most room", {Chunk("axml", Bytes(3u << 20, 'a'))}, 1u << 20, (1u << 20) + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks = {Chunk("fmt ", FmtBody(Format{}))};
        chunks.insert(chunks.end(), c.items.begin(), c.items.end());
        chunks.push_back(Chunk("data", audio));
        const Bytes file = List("RIFF", "WAVE", chunks);
        ASSERT_TRUE(WriteFile(source_, file));
        auto state = PcmState(int64_t(FindChunk(file, "data")->bodyOffset), 100);
        ASSERT_EQ(Trim(state.get(), 0, 100), resOk);

        const Bytes out = ReadFile(output_);
        const std::vector<RiffChunk> written = TopLevelChunks(out);
        ASSERT_EQ(written.size(), 4u);
        EXPECT_EQ(written[2].id, "JUNK");
        EXPECT_GE(written[2].size, c.leastRoom);
        EXPECT_EQ(written[3].id, "data");
        EXPECT_EQ(written[3].bodyOffset % 4096, 0u);
        EXPECT_LE(written[3].bodyOffset, c.mostAudioAt);
        EXPECT_TRUE(out == TrimLayout(FmtBody(Format{}), audio.data(), audio.size(), written[3].bodyOffset));
    }
}

// startFrame × bytes per frame is a 64-bit byte offset.
TEST_F(EditTrimState, SourcePositionBeyondFourGigabytes) {
    const int64_t dataOffset = 44;
    const uint32_t start = 0x40000001u;  // × 4 bytes per frame: just past 4 GiB
    const int64_t at = dataOffset + int64_t(start) * 4;
    const Bytes pattern = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    {
        const int fd = open(source_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sparse: only the pattern occupies the disk.
        ASSERT_EQ(pwrite(fd, pattern.data(), pattern.size(), at), ssize_t(pattern.size()));
        close(fd);
    }
    auto state = PcmState(dataOffset, int64_t(start) + 3);
    ASSERT_EQ(Trim(state.get(), start, 3), resOk);
    const Bytes out = ReadFile(output_);
    EXPECT_TRUE(out == TrimLayout(FmtBody(Format{}), pattern.data(), pattern.size()));
}

}  // namespace
}  // namespace wave_test
