// Damaged compressed files: each gives a result code or audio that an
// independent decoder agrees with, never a crash, a hang or a read past a
// buffer.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_references.h"

namespace wave_test {
namespace {

using wave_import::resOk;

class CodecDamaged : public CodecSession {};

struct FormatDamage {
    const char* name;
    uint32_t offset;  // in the format chunk's body
    uint32_t width;
    uint32_t value;
    int32_t described;
};

// Format fields a codec cannot work with are refused when the file is
// described: no stream is opened and no block is read.
TEST_F(CodecDamaged, FormatFieldsOutOfRangeAreRefused) {
    const FormatDamage cases[] = {
        {"cbsize_past_the_chunk", 16, 2, 200, wave_import::resUnsupportedFormat},
        {"block_align_0", 12, 2, 0, wave_import::resUnsupportedFormat},
        {"channels_0", 2, 2, 0, wave_import::resUnsupportedFormat},
        {"coefficient_count_past_the_chunk", 20, 2, 300, wave_import::resUnsupportedFormat},
        {"samples_per_block_not_the_block_size", 18, 2, 5, wave_import::resUnsupportedFormat},
        {"sample_rate_0", 4, 4, 0, wave_import::resZeroSampleRate},
    };
    const std::string path = Encode("base", 2, 22050, 20000, "sox {in} -e ms-adpcm {out}");
    ASSERT_FALSE(path.empty());
    const Bytes original = ReadFile(path);
    const std::size_t fmt = FindChunk(original, "fmt ")->bodyOffset;
    for (const FormatDamage& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = original;
        for (uint32_t i = 0; i < c.width; ++i) bytes[fmt + c.offset + i] = uint8_t(c.value >> (8 * i));
        const std::string damaged = File(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteFile(damaged, bytes));
        int32_t described = -1;
        auto file = OpenFile(damaged, &described);
        EXPECT_EQ(described, c.described);
        EXPECT_EQ(file->PrivateData(), nullptr);
    }
}

struct HeaderDamage {
    const char* name;
    const char* command;
    uint32_t block;
    uint32_t byte;  // within the block's header
    uint8_t value;
};

// Block headers with values past their tables (a predictor index beyond the
// coefficients, a step index beyond 88) are repaired as libsndfile repairs
// them, and decoding goes on: the whole file matches its decode.
TEST_F(CodecDamaged, BlockHeadersOutOfRangeDecodeAsLibsndfileDecodes) {
    const HeaderDamage cases[] = {
        {"msadpcm_predictor_127", "sox {in} -e ms-adpcm {out}", 3, 0, 0x7F},
        {"msadpcm_predictor_9_right", "sox {in} -e ms-adpcm {out}", 5, 1, 9},
        {"imaadpcm_step_127", "sox {in} -e ima-adpcm {out}", 3, 2, 0x7F},
        {"imaadpcm_step_200_right", "sox {in} -e ima-adpcm {out}", 4, 6, 200},
    };
    for (const HeaderDamage& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Encode(c.name, 2, 22050, 30000, c.command);
        ASSERT_FALSE(path.empty());
        Bytes bytes = ReadFile(path);
        const uint16_t blockAlign = GetU16(bytes, FindChunk(bytes, "fmt ")->bodyOffset + 12);
        bytes[FindChunk(bytes, "data")->bodyOffset + c.block * blockAlign + c.byte] = c.value;
        ASSERT_TRUE(WriteFile(path, bytes));
        const std::optional<Pcm16> reference = DecodeWithSndfile(path);
        ASSERT_TRUE(reference.has_value());

        int32_t described = -1;
        auto file = OpenFile(path, &described);
        ASSERT_EQ(described, resOk);
        const int64_t frames = std::min(int64_t{file->Info().frameCount}, reference->frames());
        Pcm16 got;
        ASSERT_EQ(ImportPcm(*file, 0, uint32_t(frames), got), resOk);
        EXPECT_EQ(FirstDifference(got, *reference), -1);
    }
}

// MPEG data that ends inside a frame: the partial frame cannot be decoded,
// so it is not counted, and the import ends there instead of asking for it
// again.
TEST_F(CodecDamaged, MpegDataCutInsideAFrameEnds) {
    const std::string path =
        Encode("mp3", 2, 44100, 60000, "ffmpeg -v error -nostdin -y -i {in} -c:a libmp3lame -b:a 128k {out}");
    ASSERT_FALSE(path.empty());
    const std::optional<Pcm16> reference = DecodeWithFfmpeg(path, File("mp3.raw"), 2);
    ASSERT_TRUE(reference.has_value());
    Bytes bytes = ReadFile(path);
    const std::size_t data = FindChunk(bytes, "data")->bodyOffset;
    // At 128 kbit/s and 44.1 kHz a frame is 417 or 418 bytes of 1152 frames.
    const std::size_t cut = 30 * 417 + 200;
    bytes.resize(data + cut);
    const std::string damaged = File("mp3_cut.wav");
    ASSERT_TRUE(WriteFile(damaged, bytes));

    int32_t described = -1;
    auto file = OpenFile(damaged, &described);
    ASSERT_EQ(described, resOk);
    // The bytes the file holds end inside frame 31: the 30 whole frames.
    const int64_t promised = file->Info().frameCount;
    ASSERT_EQ(promised, 30 * 1152);
    Pcm16 got;
    ASSERT_EQ(ImportPcm(*file, 0, uint32_t(promised), got), resOk);
    const int64_t wholeFramesAtLeast = (cut / 418) * 1152;
    for (std::size_t i = 0; i < std::size_t(wholeFramesAtLeast) * 2; ++i) {
        ASSERT_LE(std::abs(got.samples[i] - reference->samples[i]), 1) << "frame " << i / 2;
    }
    const int64_t wholeFramesAtMost = (cut / 417) * 1152;
    const std::vector<int16_t> tail(got.samples.begin() + wholeFramesAtMost * 2, got.samples.end());
    EXPECT_EQ(tail, std::vector<int16_t>(tail.size(), 0));
    Pcm16 after;
    ASSERT_EQ(ImportPcm(*file, -1, 100, after), resOk);
    EXPECT_EQ(after.samples, std::vector<int16_t>(200, 0));
}

}  // namespace
}  // namespace wave_test
