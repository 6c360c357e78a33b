// Files written by ffmpeg and sox, imported through the module as a host
// does it, compared float for float with libsndfile's decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import_support.h"

namespace wave_test {
namespace {

using wave_import::resOk;

// Selects the command grammar in WriteCommand, and with it how a case's encoding string is read: a
// codec name after -c:a for ffmpeg, a run of format options for sox.
enum class Tool { kFfmpeg, kSox };

struct ToolCase {
    // Serves as both the scratch file's name and the test's name suffix, so it must be unique and
    // hold only letters, digits and underscores, as googletest requires.
    const char* name;
    Tool tool;
    const char* encoding;  // ffmpeg codec, or sox "-b N -e ENC"
    // At most 8 for the sox cases, because WriteCommand takes one entry of an eight-entry table
    // per channel.
    int channels;
    int rate;
    // Checked against the file before anything else, since the expected layout depends on it: 1 is
    // integer PCM, 3 is float, 0xFFFE is the extensible form, which can carry a channel mask.
    uint16_t storedTag;     // the tag the tool is known to write for this case
    bool plainSox = false;  // sox -t wavpcm: never WAVE_FORMAT_EXTENSIBLE
};

// A new case whose file has the extensible tag and a nonzero mask may need its mask and channel
// count added to ExpectedLayout's table, or the test stops at the layout assertion.
const ToolCase kCases[] = {
    {"ffmpeg_u8_mono", Tool::kFfmpeg, "pcm_u8", 1, 22050, 1},
    {"ffmpeg_u8_stereo", Tool::kFfmpeg, "pcm_u8", 2, 44100, 1},
    {"ffmpeg_s16_mono", Tool::kFfmpeg, "pcm_s16le", 1, 44100, 1},
    {"ffmpeg_s16_stereo", Tool::kFfmpeg, "pcm_s16le", 2, 44100, 1},
    {"ffmpeg_s16_3ch", Tool::kFfmpeg, "pcm_s16le", 3, 48000, 0xFFFE},
    {"ffmpeg_s16_4ch", Tool::kFfmpeg, "pcm_s16le", 4, 44100, 0xFFFE},
    {"ffmpeg_s16_5ch", Tool::kFfmpeg, "pcm_s16le", 5, 44100, 0xFFFE},
    {"ffmpeg_s16_6ch", Tool::kFfmpeg, "pcm_s16le", 6, 48000, 0xFFFE},
    {"ffmpeg_s16_7ch", Tool::kFfmpeg, "pcm_s16le", 7, 44100, 0xFFFE},
    {"ffmpeg_s16_8ch", Tool::kFfmpeg, "pcm_s16le", 8, 44100, 0xFFFE},
    {"ffmpeg_s24_mono", Tool::kFfmpeg, "pcm_s24le", 1, 96000, 0xFFFE},
    {"ffmpeg_s24_stereo", Tool::kFfmpeg, "pcm_s24le", 2, 44100, 0xFFFE},
    {"ffmpeg_s24_6ch", Tool::kFfmpeg, "pcm_s24le", 6, 48000, 0xFFFE},
    {"ffmpeg_s32_stereo", Tool::kFfmpeg, "pcm_s32le", 2, 44100, 0xFFFE},
    {"ffmpeg_s32_8ch", Tool::kFfmpeg, "pcm_s32le", 8, 48000, 0xFFFE},
    {"ffmpeg_f32_stereo", Tool::kFfmpeg, "pcm_f32le", 2, 44100, 0xFFFE},
    {"ffmpeg_f32_5ch", Tool::kFfmpeg, "pcm_f32le", 5, 48000, 0xFFFE},
    {"ffmpeg_f64_mono", Tool::kFfmpeg, "pcm_f64le", 1, 44100, 0xFFFE},
    {"ffmpeg_f64_7ch", Tool::kFfmpeg, "pcm_f64le", 7, 44100, 0xFFFE},
    {"ffmpeg_u8_7ch", Tool::kFfmpeg, "pcm_u8", 7, 22050, 0xFFFE},
    {"ffmpeg_s24_7ch", Tool::kFfmpeg, "pcm_s24le", 7, 48000, 0xFFFE},
    {"ffmpeg_s32_5ch", Tool::kFfmpeg, "pcm_s32le", 5, 44100, 0xFFFE},
    {"sox_u8_stereo", Tool::kSox, "-b 8 -e unsigned-integer", 2, 44100, 1},
    {"sox_s16_mono", Tool::kSox, "-b 16 -e signed-integer", 1, 8000, 1},
    {"sox_s16_stereo", Tool::kSox, "-b 16 -e signed-integer", 2, 44100, 1},
    {"sox_s16_3ch_no_mask", Tool::kSox, "-b 16 -e signed-integer", 3, 44100, 0xFFFE},
    {"sox_s16_4ch", Tool::kSox, "-b 16 -e signed-integer", 4, 44100, 0xFFFE},
    {"sox_s16_6ch", Tool::kSox, "-b 16 -e signed-integer", 6, 48000, 0xFFFE},
    {"sox_s16_8ch", Tool::kSox, "-b 16 -e signed-integer", 8, 44100, 0xFFFE},
    {"sox_s16_6ch_plain", Tool::kSox, "-b 16 -e signed-integer", 6, 44100, 1, true},
    {"sox_s24_stereo", Tool::kSox, "-b 24 -e signed-integer", 2, 44100, 0xFFFE},
    {"sox_s24_8ch_plain", Tool::kSox, "-b 24 -e signed-integer", 8, 44100, 1, true},
    {"sox_s32_stereo", Tool::kSox, "-b 32 -e signed-integer", 2, 44100, 0xFFFE},
    {"sox_f32_stereo", Tool::kSox, "-b 32 -e floating-point", 2, 44100, 3},
    {"sox_f32_6ch_float_tag", Tool::kSox, "-b 32 -e floating-point", 6, 44100, 3},
    {"sox_f64_stereo", Tool::kSox, "-b 64 -e floating-point", 2, 44100, 3},
};

// Found by googletest through argument-dependent lookup, so that a failing case prints its name
// instead of the raw bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// Works from the encoding text alone. The 8-bit patterns are tested first, and whatever matches no
// width counts as 8 bytes, which is how both 64-bit float spellings, "pcm_f64le" and "-b 64", are
// covered.
int BytesPerSample(const ToolCase& c) {
    const std::string e = c.encoding;
    if (e.find("u8") != std::string::npos || e.find("-b 8 ") != std::string::npos) return 1;
    if (e.find("16") != std::string::npos) return 2;
    if (e.find("24") != std::string::npos) return 3;
    if (e.find("32") != std::string::npos) return 4;
    return 8;
}

// Long enough that the data runs past the first 1 MiB block of the reader.
double Seconds(const ToolCase& c) {
    // For 16-bit stereo this is 1258291.2 / 4 + 1234, about 315807 frames or 7.16 seconds at 44100
    // Hz. Dividing by the frame size keeps every case near 1.2 MiB whatever its width.
    const double frames = (1.2 * 1048576.0) / (BytesPerSample(c) * c.channels) + 1234;
    return frames / c.rate;
}

// Tones above full scale (clipped by the integer encoders, kept by the float
// ones) with a little noise, different in every channel.
std::string WriteCommand(const ToolCase& c, const std::string& path) {
    // Both branches quote the path in single quotes for the shell, so it must not contain one
    // itself.
    const std::string seconds = std::to_string(Seconds(c));
    if (c.tool == Tool::kFfmpeg) {
        std::string expr;
        for (int ch = 0; ch < c.channels; ++ch) {
            if (ch) expr += "|";
            // Channel 0 sounds at 110 Hz, channel 1 at 207 Hz, channel 7 at 789 Hz, so a swapped
            // channel shows up as a mismatch. Each channel also passes its own index to random().
            expr += "1.15*sin(2*PI*(110+97*" + std::to_string(ch) + ")*t)+0.05*(random(" +
                    std::to_string(ch) + ")-0.5)";
        }
        // aevalsrc takes one expression per channel, separated by bars. The single quotes keep the
        // shell from reading the bars and parentheses.
        return "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=" + expr +
               ":s=" + std::to_string(c.rate) + ":d=" + seconds + "' -c:a " + c.encoding + " '" + path + "'";
    }
    static const char* kSynth[] = {"sine 220",     "sawtooth 330", "whitenoise", "square 550",
                                   "triangle 660", "pinknoise",    "sine 880",   "brownnoise"};
    std::string synth;
    for (int ch = 0; ch < c.channels; ++ch) synth += std::string(" ") + kSynth[ch];
    // Options before the path describe the output file, and those after it are effects, so -t
    // wavpcm has to precede the path.
    return std::string("sox -q -n -r ") + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " +
           c.encoding + (c.plainSox ? " -t wavpcm" : "") + " '" + path + "' synth " + seconds + synth +
           " gain 2";
}

// Takes the parameter interface alone, because ImportSession already brings in the googletest
// fixture base.
class ImportToolsTest : public ImportSession, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ImportToolsTest, DescribesAndDeliversEveryStoredSampleExactly) {
    const ToolCase& c = GetParam();
    ASSERT_TRUE(scratch_.ok());
    const std::string path = scratch_.File(std::string(c.name) + ".wav");
    ASSERT_TRUE(RunQuietly(WriteCommand(c, path))) << WriteCommand(c, path);

    const auto stored = ReadStoredFormat(path);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->tag, c.storedTag) << "the tool wrote another form than this case covers";
    const auto layout = ExpectedLayout(*stored);
    ASSERT_TRUE(layout.has_value()) << std::hex << "no expected layout for mask 0x" << stored->mask;
    const auto ref = DecodeReference(path, stored->isFloat);
    ASSERT_TRUE(ref.has_value());
    // Guards the frame size below, which is computed from the case and not from the file.
    ASSERT_EQ(ref->channels, c.channels);
    const uint32_t frames = uint32_t(ref->frames);
    const uint32_t frameBytes = uint32_t(BytesPerSample(c) * c.channels);
    // Ensures that the audio passes the first 1 MiB boundary; otherwise the random access loop
    // below would run zero times and check nothing.
    ASSERT_GT(stored->dataOffset + uint64_t(frames) * frameBytes, 1048576u);

    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    const auto& info = file->Info();
    // Counts outputs, not stored channels: a masked 8-channel file gives 6.
    EXPECT_EQ(uint32_t{info.channelCount}, layout->size());
    EXPECT_EQ(float{info.sampleRate}, float(c.rate));
    EXPECT_EQ(int64_t{info.frameCount}, int64_t(frames));
    // 64-bit float is expected as "other", yet its samples are still compared in full below.
    EXPECT_EQ(uint32_t{info.sampleType}, ExpectedReportedType(*stored));
    EXPECT_EQ(uint32_t{info.accessFlags}, wave_import::kAccessFlagsUncompressed);

    std::vector<std::vector<float>> out;
    ASSERT_EQ(file->Import(0, frames, out), resOk);
    EXPECT_TRUE(MatchesReference(out, 0, frames, *ref, 0, *layout)) << "whole file";

    // Sequential pieces that never line up with a block, and pieces one frame
    // longer than a handler block, so that every request spans two blocks.
    const uint32_t handlerBlock = 32768 / frameBytes;
    // With 4-byte frames a handler block is 8192 frames, so the second piece size is 8193.
    for (uint32_t piece : {4099u, handlerBlock + 1}) {
        SCOPED_TRACE(piece);
        // ImportNext carries on from the previous request, so each piece size has to start again
        // from frame 0.
        ASSERT_EQ(file->Rewind(), resOk);
        for (uint32_t at = 0; at < frames; at += piece) {
            ASSERT_EQ(file->ImportNext(piece, out), resOk) << "at " << at;
            // The variable only tracks the reference position. The last piece usually runs past
            // the end, where MatchesReference expects zeros.
            ASSERT_TRUE(MatchesReference(out, 0, piece, *ref, at, *layout)) << "piece at " << at;
        }
    }

    // Random access across every 1 MiB block of the reader: the frame that
    // holds the block's first byte, and its neighbours.
    for (uint64_t boundary = 1048576; boundary < stored->dataOffset + uint64_t(frames) * frameBytes;
         boundary += 1048576) {
        // The division rounds down to the frame containing the boundary byte. With data at byte 44
        // and 6-byte frames, 1048532 / 6 gives frame 174755, which starts at 1048574 and straddles
        // the boundary; the request then covers frames 174753 to 174757.
        const int64_t frame = int64_t((boundary - stored->dataOffset) / frameBytes);
        ASSERT_EQ(file->Import(frame - 2, 5, out), resOk);
        EXPECT_TRUE(MatchesReference(out, 0, 5, *ref, frame - 2, *layout)) << "reader block at " << boundary;
    }

    // Three real frames, then seven past the end.
    ASSERT_EQ(file->Import(frames - 3, 10, out), resOk);
    EXPECT_TRUE(MatchesReference(out, 0, 10, *ref, frames - 3, *layout)) << "end of the audio, then zeros";
}

INSTANTIATE_TEST_SUITE_P(Tools, ImportToolsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wave_test
