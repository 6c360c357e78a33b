// How compressed files behave across requests: positions, restarts, data
// that ends early, closing and reopening, and damaged files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_references.h"

namespace wave_test {
namespace {

using wave_import::resOk;

class CodecImport : public CodecSession {
protected:
    // A stereo MS ADPCM file from sox, with its decode by libsndfile.
    void SetUp() override {
        CodecSession::SetUp();
        path_ = Encode("adpcm", 2, 22050, 40000, "sox {in} -e ms-adpcm {out}");
        ASSERT_FALSE(path_.empty());
        std::optional<Pcm16> reference = DecodeWithSndfile(path_);
        ASSERT_TRUE(reference.has_value());
        reference_ = *reference;
    }

    // Frames [first, first + count) of the reference.
    Pcm16 Slice(int64_t first, int64_t count) const {
        Pcm16 slice;
        slice.channels = reference_.channels;
        const auto begin = reference_.samples.begin() + first * reference_.channels;
        slice.samples.assign(begin, begin + count * reference_.channels);
        return slice;
    }

    std::string path_;
    Pcm16 reference_;
};

// Compressed files are read in order: a request for frame 0 restarts, and
// every other position continues where the last request ended.
TEST_F(CodecImport, PositionsContinueOrRestart) {
    struct Step {
        int64_t position;
        uint32_t frames;
        int64_t expectedFirst;
    };
    const Step steps[] = {
        {0, 3000, 0},
        {5000, 2000, 3000},
        {-1, 1500, 5000},
        {0, 700, 0},  // after blocks past block 0: block 0 is found again
        {123, 9000, 700},
        {1, 1, 9700},
        {0, 20000, 0},
    };
    int32_t described = -1;
    auto file = OpenFile(path_, &described);
    ASSERT_EQ(described, resOk);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        Pcm16 got;
        ASSERT_EQ(ImportPcm(*file, step.position, step.frames, got), resOk);
        EXPECT_EQ(FirstDifference(got, Slice(step.expectedFirst, step.frames)), -1);
    }
}

TEST_F(CodecImport, DecodesPastSixtyAndOneHundredTwentyBlocks) {
    // 64-byte blocks of 116 frames: 350 blocks, so the block table grows
    // from 60 entries five times. (At 48 kHz the byte rate of 16000 that
    // ffmpeg writes understates the data, so no frame is cut off.)
    const std::string path =
        Encode("small_blocks", 1, 48000, 40600,
               "ffmpeg -v error -nostdin -y -i {in} -c:a adpcm_ms -block_size 64 {out}");
    ASSERT_FALSE(path.empty());
    const std::optional<Pcm16> reference = DecodeWithSndfile(path);
    ASSERT_TRUE(reference.has_value());
    ASSERT_GT(reference->frames() / 116, 300);
    int32_t described = -1;
    auto file = OpenFile(path, &described);
    ASSERT_EQ(described, resOk);
    Pcm16 got;
    ASSERT_EQ(ImportNextPcm(*file, reference->frames(), 4000, got), resOk);
    EXPECT_EQ(FirstDifference(got, *reference), -1);
    // A restart walks the grown table back to block 0.
    ASSERT_EQ(file->Rewind(), resOk);
    Pcm16 again;
    ASSERT_EQ(ImportNextPcm(*file, 30000, 30000, again), resOk);
    EXPECT_EQ(FirstDifference(again, *reference), -1);
}

// Rewrites a 32-bit field of the file.
void PatchU32(Bytes& file, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(value >> (8 * i));
}

// Data that ends before the length the format promises: the request is
// completed with zeros and succeeds, and so do requests after it.
TEST_F(CodecImport, DataEndingEarlyEndsWithZeros) {
    struct Case {
        const char* name;
        // Changes the sox file so that its data ends before the estimate.
        void (*damage)(Bytes& file);
        // Frames of reference_ that the damaged file still holds.
        int64_t (*framesKept)(const Bytes& file, const Pcm16& reference);
    };
    const Case cases[] = {
        {"avg_bytes_overstate_length",
         [](Bytes& file) {
             // Half the byte rate: the estimate doubles.
             const std::optional<RiffChunk> fmt = FindChunk(file, "fmt ");
             PatchU32(file, fmt->bodyOffset + 8, GetU32(file, fmt->bodyOffset + 8) / 2);
         },
         [](const Bytes&, const Pcm16& reference) { return reference.frames(); }},
        {"data_chunk_cut_after_block_9",
         [](Bytes& file) {
             const std::optional<RiffChunk> data = FindChunk(file, "data");
             const uint16_t blockAlign = GetU16(file, FindChunk(file, "fmt ")->bodyOffset + 12);
             // Cut 100 bytes into block 10: the size field still names every block.
             file.resize(data->bodyOffset + 10 * blockAlign + 100);
         },
         [](const Bytes& file, const Pcm16&) {
             const std::size_t fmt = FindChunk(file, "fmt ")->bodyOffset;
             // Frames per block of a stereo MS ADPCM block: 2 in its header,
             // 2 per 2 bytes after the 14-byte header... per channel.
             const int64_t perBlock = (GetU16(file, fmt + 12) - 7 * 2) * 2 / 2 + 2;
             return 10 * perBlock;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = ReadFile(path_);
        c.damage(bytes);
        const std::string damaged = File(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteFile(damaged, bytes));
        const int64_t kept = c.framesKept(bytes, reference_);

        int32_t described = -1;
        auto file = OpenFile(damaged, &described);
        ASSERT_EQ(described, resOk);
        const int64_t promised = file->Info().frameCount;
        ASSERT_GT(promised, kept);
        Pcm16 got;
        ASSERT_EQ(ImportPcm(*file, 0, uint32_t(promised), got), resOk);
        EXPECT_EQ(FirstDifference(Slice(0, kept), got), -1);
        // Whatever the codec makes of a partial last block, nothing past the
        // data's last block is audio.
        const int64_t perBlock = reference_.frames() / 10;  // generous bound
        for (int64_t i = (kept + perBlock) * 2; i < int64_t(got.samples.size()); ++i) {
            ASSERT_EQ(got.samples[std::size_t(i)], 0) << "frame " << i / 2;
        }
        // The next request continues at the end and gets zeros.
        Pcm16 after;
        ASSERT_EQ(ImportPcm(*file, -1, 500, after), resOk);
        EXPECT_EQ(after.samples, std::vector<int16_t>(1000, 0));
    }
}

}  // namespace
}  // namespace wave_test
