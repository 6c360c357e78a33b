// Formats no driver can decode are refused before any conversion; damaged
// blocks decode as libsndfile decodes them; damaged MPEG streams give
// defined output. Nothing here may read or write outside its buffers.
#include <algorithm>
#include <string>

#include "acm_test_support.h"

namespace acm_test {
namespace {

// Feeds the ACM codec malformed input and checks that it refuses, or decodes to exact expected
// samples. Tables of format bytes drive parameterized tests: bad formats must fail both suggestion
// and opening, while formats with odd block contents are decoded whole and compared with
// libsndfile. Custom coefficient tables are checked against sox, or against a small integer model
// kept here for values at the edge of 32 bits. The MPEG fixture encodes one MP3 and then converts
// garbage, or that MP3 behind a tag, through a freshly opened stream each time. Block builders
// assemble the ADPCM input byte by byte, so each block's header fields are known.
struct Refused {
    // Becomes the suffix of the generated test name, so it must be unique in its table and use
    // only letters, digits and underscores.
    const char* name;
    Bytes format;
};

// Test names in listings: the row's name, not its bytes.
void PrintTo(const Refused& row, std::ostream* os) { *os << row.name; }

// Builds a mono format that is consistent except for the length of its coefficient table. Resizing
// cuts the standard pairs, or pads them with zero pairs when the count is larger.
Bytes WithCoefficientCount(uint16_t count) {
    auto pairs = StandardMsCoefficients();
    pairs.resize(count, {0, 0});
    return FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4,
                       MsAdpcmExtension(MsSamplesPerBlock(1, 256), pairs));
}

// Each ADPCM row's samples per block has to be read against its block size. A mono MS block of 256
// bytes has a 7-byte header holding two samples, then two samples per byte: 2 + 249 * 2 = 500, so
// 499 and 501 are both wrong. Mono IMA has a 4-byte header holding one sample: 1 + 252 * 2 = 505.
// The 34-byte IMA block leaves 30 code bytes, not a multiple of 4; the 36-byte stereo one leaves
// 28, not a multiple of 8.
const Refused kRefused[] = {
    {"ms_no_channels", FormatBytes(WAVE_FORMAT_ADPCM, 0, 8000, 256, 4, MsAdpcmExtension(500))},
    {"ms_three_channels", FormatBytes(WAVE_FORMAT_ADPCM, 3, 8000, 768, 4, MsAdpcmExtension(500))},
    {"ms_block_align_zero", FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 0, 4, MsAdpcmExtension(2))},
    {"ms_block_under_mono_header", FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 6, 4, MsAdpcmExtension(0))},
    {"ms_block_under_stereo_header", FormatBytes(WAVE_FORMAT_ADPCM, 2, 8000, 13, 4, MsAdpcmExtension(1))},
    {"ms_six_coefficients", WithCoefficientCount(6)},
    {"ms_no_extension", FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4)},
    {"ms_coefficients_cut_short",
     [] {
         Bytes f = MsAdpcmFormat(1, 256);
         f.resize(f.size() - 4);
         // Byte 16 is the low byte of cbSize in the little-endian WAVEFORMATEX, and 18 is the size
         // of that structure. Updating it keeps the declared extension inside the shortened
         // buffer, so the row tests the missing coefficients and not a size field that overruns.
         f[16] = uint8_t(f.size() - 18);  // cbSize covers six and a bit pairs
         return f;
     }()},
    {"ms_samples_per_block_too_many", FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, MsAdpcmExtension(501))},
    {"ms_samples_per_block_too_few", FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, MsAdpcmExtension(499))},
    {"ms_three_bits", FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 256, 3, MsAdpcmExtension(500))},
    {"ms_rate_zero", MsAdpcmFormat(1, 256, 0)},
    {"ima_no_channels", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 0, 8000, 256, 4, U16Extension(505))},
    {"ima_three_channels", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 3, 8000, 768, 4, U16Extension(505))},
    {"ima_block_align_zero", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 0, 4, U16Extension(1))},
    {"ima_block_under_header", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 2, 4, U16Extension(1))},
    {"ima_block_not_whole_words", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 34, 4, U16Extension(61))},
    {"ima_stereo_block_not_whole_rounds",
     FormatBytes(WAVE_FORMAT_IMA_ADPCM, 2, 8000, 36, 4, U16Extension(15))},
    {"ima_samples_per_block_wrong", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4, U16Extension(504))},
    {"ima_no_extension", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4)},
    {"ima_three_bits", FormatBytes(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 3, U16Extension(505))},
    {"alaw_block_align_zero", FormatBytes(WAVE_FORMAT_ALAW, 1, 8000, 0, 8)},
    {"alaw_no_channels", FormatBytes(WAVE_FORMAT_ALAW, 0, 8000, 0, 8)},
    {"mulaw_sixteen_bits", FormatBytes(WAVE_FORMAT_MULAW, 1, 8000, 2, 16)},
    {"mulaw_block_align_not_channels", FormatBytes(WAVE_FORMAT_MULAW, 2, 8000, 1, 8)},
    {"gsm_block_align_64", FormatBytes(WAVE_FORMAT_GSM610, 1, 8000, 64, 0, U16Extension(320))},
    {"gsm_block_align_zero", FormatBytes(WAVE_FORMAT_GSM610, 1, 8000, 0, 0, U16Extension(320))},
    {"gsm_stereo", FormatBytes(WAVE_FORMAT_GSM610, 2, 8000, 65, 0, U16Extension(320))},
    {"gsm_samples_per_block_wrong", FormatBytes(WAVE_FORMAT_GSM610, 1, 8000, 65, 0, U16Extension(321))},
    {"mp3_rate_not_mpeg", Mp3Format(2, 44000)},
    {"mp3_no_channels", Mp3Format(0, 44100)},
    {"mp3_three_channels", Mp3Format(3, 44100)},
    {"mpeg_rate_zero", MpegFormat(1, 0, 2)},
};

class RefusedFormat : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFormat, NeitherSuggestedNorOpened) {
    const Bytes& format = GetParam().format;
    // Channels and rate stay zero and are not named in the suggest flags, which leaves them for
    // the driver to choose; only the tag and the 16 bits are demanded.
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.wBitsPerSample = 16;
    EXPECT_EQ(acmFormatSuggest(nullptr, AsFormat(format), &pcm, 16,
                               ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE),
              ACMERR_NOTPOSSIBLE);
    // Even against a destination that would otherwise fit.
    const WAVEFORMATEX* f = AsFormat(format);
    // Copying channels and rate from the source leaves only the decoding itself to be done. A
    // stereo row at 8000 Hz gets a block align of 4 and 32000 bytes per second.
    pcm.nChannels = f->nChannels;
    pcm.nSamplesPerSec = f->nSamplesPerSec;
    pcm.nBlockAlign = uint16_t(2 * f->nChannels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * f->nSamplesPerSec;
    HACMSTREAM stream = nullptr;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, f, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              ACMERR_NOTPOSSIBLE);
    // The handle started as null, so this catches an open that reports failure but still hands out
    // a stream.
    EXPECT_EQ(stream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedFormat, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged ADPCM blocks built byte by byte, decoded here and by libsndfile.
struct DamagedBlocks {
    const char* name;
    Bytes format;
    Bytes data;
};

void PrintTo(const DamagedBlocks& row, std::ostream* os) { *os << row.name; }

// An MS ADPCM block: per channel predictor, delta, newer and older history
// sample, then codes.
Bytes MsBlock(uint16_t channels, uint16_t align, std::vector<uint8_t> predictors, int16_t delta, int16_t s1,
              int16_t s2, const Bytes& codes) {
    Bytes b;
    // The predictor list needs at least one entry per channel.
    for (uint16_t c = 0; c < channels; ++c) b.push_back(predictors[c]);
    // Fields are interleaved by kind: the deltas of all channels, then all newer samples, then all
    // older ones. Every channel gets the same values, and the header comes to 7 bytes per channel.
    for (int16_t v : {delta, s1, s2})
        for (uint16_t c = 0; c < channels; ++c) wave_test::PutU16(b, uint16_t(v));
    // The codes repeat until the block is exactly align bytes long, 57 code bytes for a 64-byte
    // mono block. They must not be empty, since the index is taken modulo their count.
    for (size_t i = 0; b.size() < align; ++i) b.push_back(codes[i % codes.size()]);
    return b;
}

// Each channel has its own 4-byte header of sample, step index and reserved byte; the codes then
// repeat to fill the block. A non-zero reserved byte lets a test show that it does not alter the
// decode.
Bytes ImaBlock(uint16_t channels, uint16_t align, std::vector<uint8_t> indices, int16_t sample,
               uint8_t reserved, const Bytes& codes) {
    Bytes b;
    for (uint16_t c = 0; c < channels; ++c) {
        wave_test::PutU16(b, uint16_t(sample));
        b.push_back(indices[c]);
        b.push_back(reserved);
    }
    for (size_t i = 0; b.size() < align; ++i) b.push_back(codes[i % codes.size()]);
    return b;
}

// Blocks are found by stepping the format's block align, so each part must have exactly that
// length or every later block is read from the wrong place.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Must stay above kDamaged, as must kGrowing: these are set up at run time in order of definition.
// Each block reads the noise from its first byte, so blocks of one size differ only in their
// headers.
const Bytes kNoise = NoiseBytes(509, 3);
// Runs of -8 codes triple the step each time until it passes 16 bits; the
// codes between them make the samples leave the rails again.
const Bytes kGrowing = {0x88, 0x88, 0x88, 0x88, 0x17, 0x71, 0x25, 0x07, 0x70};

// The rows sit on both sides of each limit. The standard MS table has entries 0 to 6, so predictor
// 7 is the first one past it; the IMA step table ends at 88, so 88 is valid and 89 is not. The
// stereo MS row pairs a valid predictor with an invalid one, in either order, so a fallback
// applied to the wrong channel shows up.
const DamagedBlocks kDamaged[] = {
    {"ms_predictor_past_table", MsAdpcmFormat(1, 64),
     Concat({MsBlock(1, 64, {7}, 300, 1000, -500, kNoise), MsBlock(1, 64, {100}, 300, 1000, -500, kNoise),
             MsBlock(1, 64, {255}, 16, -32768, 32767, kNoise)})},
    {"ms_stereo_one_predictor_past_table", MsAdpcmFormat(2, 128),
     Concat(
         {MsBlock(2, 128, {3, 9}, 40, 200, 100, kNoise), MsBlock(2, 128, {200, 6}, 40, -200, 100, kNoise)})},
    {"ms_delta_grows_past_16_bits", MsAdpcmFormat(1, 256),
     Concat(
         {MsBlock(1, 256, {0}, 32767, 0, 0, kGrowing), MsBlock(1, 256, {1}, 1000, 30000, -30000, kGrowing)})},
    {"ms_delta_zero_and_negative", MsAdpcmFormat(1, 64),
     Concat({MsBlock(1, 64, {4}, 0, 10, 10, kNoise), MsBlock(1, 64, {5}, -5, 10, 10, kNoise),
             MsBlock(1, 64, {6}, -32768, 10, 10, kNoise)})},
    {"ima_step_index_past_table", ImaAdpcmFormat(1, 36),
     Concat({ImaBlock(1, 36, {88}, 100, 0, kNoise), ImaBlock(1, 36, {89}, 100, 0, kNoise),
             ImaBlock(1, 36, {120}, 100, 0, kNoise), ImaBlock(1, 36, {255}, -32768, 0, kNoise)})},
    {"ima_stereo_index_past_table_and_reserved_set", ImaAdpcmFormat(2, 72),
     Concat({ImaBlock(2, 72, {0, 200}, 32767, 0xFF, kNoise),
             ImaBlock(2, 72, {150, 88}, -32768, 0x7F, kGrowing)})},
};

class DamagedAdpcm : public ::testing::TestWithParam<DamagedBlocks> {};

TEST_P(DamagedAdpcm, DecodesAsLibsndfileDoes) {
    const DamagedBlocks& c = GetParam();
    Samples ours = DecodeWhole(WaveFile{c.format, c.data});
    // Without the checks for empty output, two failed decodes would compare as equal.
    ASSERT_FALSE(ours.empty());
    Samples reference = SndfileDecode(WaveImage(c.format, c.data));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(FirstDifference(ours, reference), -1) << ours.size() << " samples against " << reference.size();
}

INSTANTIATE_TEST_SUITE_P(Blocks, DamagedAdpcm, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// A table of more than seven pairs: blocks that name the extra pairs decode
// with them, as sox decodes them (libsndfile knows only the standard seven).
TEST(CustomCoefficients, ExtraPairsDecodeAsSoxDecodesThem) {
    auto pairs = StandardMsCoefficients();
    // The standard table fills indices 0 to 6, so the two added pairs are 7 and 8.
    pairs.push_back({300, -100});
    pairs.push_back({-512, 256});
    Bytes format =
        FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 64, 4, MsAdpcmExtension(MsSamplesPerBlock(1, 64), pairs));
    // Codes that keep the step small: sox and libsndfile part ways once a
    // step passes 16 bits, and this test is about the table.
    const Bytes moderate = {0x12, 0x34, 0x21, 0x9F, 0x03, 0xE1, 0x40, 0x0C};
    // Predictors 7 and 8 pick the added pairs and 5 a standard one. With nine pairs in the table,
    // 9 is the first index past its end, so the fallback is also checked against the longer table.
    Bytes data =
        Concat({MsBlock(1, 64, {7}, 300, 1000, -500, moderate), MsBlock(1, 64, {8}, 20, 100, 50, moderate),
                MsBlock(1, 64, {9}, 20, 100, 50, moderate), MsBlock(1, 64, {5}, 20, 100, 50, moderate)});
    std::string path = ScratchPath("custom_coefficients.wav");
    ASSERT_TRUE(wave_test::WriteFile(path, WaveImage(format, data)));
    Samples sox = SoxDecode(path);
    ASSERT_FALSE(sox.empty());
    EXPECT_EQ(FirstDifference(DecodeWhole(WaveFile{format, data}), sox), -1);
}

// A pair of -32768s makes s1 * c1 + s2 * c2 reach 2^31 with full-scale
// samples: the prediction must be exact there, as the format defines it in
// whole numbers. The model below is that definition, for mono blocks.
Samples MsAdpcmModel(const std::vector<std::pair<int16_t, int16_t>>& table, const Bytes& data,
                     uint16_t align) {
    // Step factors in 1/256 units, indexed by the raw 4-bit code: 230 shrinks the step slightly,
    // 768 triples it.
    static constexpr int32_t kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                           768, 614, 512, 409, 307, 230, 230, 230};
    Samples out;
    // A trailing piece shorter than a block is ignored.
    for (size_t at = 0; at + align <= data.size(); at += align) {
        const uint8_t* b = data.data() + at;
        // A predictor past the table falls back to the first pair.
        const auto [c1, c2] = table[b[0] < table.size() ? b[0] : 0];
        int32_t delta = int16_t(U16(b + 1));
        int32_t s1 = int16_t(U16(b + 3));
        int32_t s2 = int16_t(U16(b + 5));
        // The header stores the newer sample first, but output runs in time order, so the older
        // one is written first.
        out.push_back(int16_t(s2));
        out.push_back(int16_t(s1));
        // Codes start after the 7-byte mono header, high nibble first.
        for (uint16_t i = 7; i < align; ++i) {
            for (uint32_t code : {uint32_t(b[i] >> 4), uint32_t(b[i] & 0x0F)}) {
                // Needs 64 bits: with both samples and both coefficients at -32768 the sum is 2^30
                // + 2^30 = 2^31, one more than int32_t holds. Shifted by 8 it is 8388608, which
                // the clamp below brings to 32767.
                const int64_t predicted = (int64_t(s1) * c1 + int64_t(s2) * c2) >> 8;
                // Codes 8 to 15 stand for -8 to -1. The step used here is the one from before this
                // code, so delta may only be updated afterwards.
                const int64_t sample = std::clamp<int64_t>(
                    predicted + (code >= 8 ? int64_t(code) - 16 : int64_t(code)) * delta, -32768, 32767);
                // The scaled step is cut to 16 bits before the floor of 16 applies. Code 8 turns
                // 27000 into 81000, which wraps to 15464; it turns 15000 into 45000, which wraps
                // to -20536 and so becomes 16.
                delta = std::max(16, int32_t(int16_t((kAdapt[code] * delta) >> 8)));
                s2 = s1;
                s1 = int32_t(sample);
                out.push_back(int16_t(sample));
            }
        }
    }
    return out;
}

TEST(CustomCoefficients, FullScalePairsPredictExactly) {
    auto pairs = StandardMsCoefficients();
    // These become predictors 7 and 8.
    pairs.push_back({-32768, -32768});
    pairs.push_back({32767, -32768});
    Bytes format =
        FormatBytes(WAVE_FORMAT_ADPCM, 1, 8000, 64, 4, MsAdpcmExtension(MsSamplesPerBlock(1, 64), pairs));
    const Bytes codes = {0x00, 0x77, 0x88, 0xF1, 0x1F, 0x70, 0x08, 0xE3};
    // The first block reaches 2^31 on its first code. The second stops just short of it at
    // 2147418113, and the third goes to the negative side with -2147418112. The last uses a
    // standard pair.
    Bytes data = Concat(
        {MsBlock(1, 64, {7}, 16, -32768, -32768, codes), MsBlock(1, 64, {8}, 300, 32767, -32768, codes),
         MsBlock(1, 64, {7}, 2000, 32767, 32767, codes), MsBlock(1, 64, {1}, 100, 30000, -30000, codes)});
    Samples model = MsAdpcmModel(pairs, data, 64);
    // Four blocks of 2 + 57 * 2 = 116 samples make 464; this shows that the model walked all the
    // data before it serves as the reference.
    ASSERT_EQ(model.size(), 4u * MsSamplesPerBlock(1, 64));
    EXPECT_EQ(FirstDifference(DecodeWhole(WaveFile{format, data}), model), -1);
}

// MPEG sources that are not clean streams of frames.
class DamagedMpeg : public ::testing::Test {
protected:
    // PCM bytes of one MPEG-1 layer 3 stereo frame: 1152 samples * 2 channels * 2 bytes = 4608.
    static constexpr uint32_t kFramePcm = 1152 * 2 * 2;

    void SetUp() override {
        mp3_ = FfmpegMp3(44100, 2, "128k", 0.5);
        if (mp3_.data.empty()) GTEST_SKIP() << "no MP3 encoder";
        clean_ = DecodeWhole(mp3_);
        ASSERT_FALSE(clean_.empty());
    }

    // Opens a new stream for each call, so no decoder state carries over between inputs. The
    // format is always that of the real MP3, whatever the bytes are. The open is checked with
    // EXPECT because ASSERT macros cannot be used in a function that returns a value.
    Converted Convert(const Bytes& source, uint32_t room) {
        StreamCloser s;
        EXPECT_EQ(OpenDecoder(mp3_.fmt, &s.stream), MMSYSERR_NOERROR);
        return ConvertOnce(s.stream, source.data(), uint32_t(source.size()), room);
    }

    WaveFile mp3_;
    Samples clean_;
};

TEST_F(DamagedMpeg, GarbageGivesWholeFramesOfDefinedOutputOrNothing) {
    Bytes fakeHeaders = NoiseBytes(20000, 5);
    // Headers every 97 bytes fall inside the 417 bytes that each one claims, so following any of
    // them leads into bytes that hold further headers.
    for (size_t at = 0; at + 4 < fakeHeaders.size(); at += 97) {
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};  // 128 kbit/s at 44.1 kHz, 417 bytes
        std::memcpy(&fakeHeaders[at], header, 4);
    }
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"noise", NoiseBytes(20000, 9)},
        {"zeros", Bytes(5000, 0)},
        {"sync bytes", Bytes(5000, 0xFF)},
        {"headers in noise", fakeHeaders},
        {"frames with noise bodies",
         [&] {
             Bytes b = mp3_.data;
             Bytes noise = NoiseBytes(b.size(), 21);
             for (size_t i = 0; i < b.size(); ++i)
                 if (i % 417 > 8) b[i] = noise[i];
             return b;
         }()},
    };
    for (const Case& c : cases) {
        Converted got = Convert(c.bytes, 64 * kFramePcm);
        EXPECT_EQ(got.result, MMSYSERR_NOERROR) << c.name;
        EXPECT_LE(got.consumed, c.bytes.size()) << c.name;
        EXPECT_EQ(got.output.size() % kFramePcm, 0u) << c.name;
        EXPECT_TRUE(got.canaryIntact) << c.name;
        // Source may count as consumed only when it produced output.
        if (got.output.empty()) {
            EXPECT_EQ(got.consumed, 0u) << c.name;
        }
    }
    // The loop checks consumption only when nothing came out; for zeros, which contain no sync
    // pattern, it must be zero in any case.
    EXPECT_EQ(Convert(Bytes(5000, 0), 64 * kFramePcm).consumed, 0u);
}

// A tag or other bytes before the first frame are passed over, also where
// four of them look like a frame header; the frames decode as without them.
TEST_F(DamagedMpeg, BytesBeforeTheFirstFrameAreSkipped) {
    // An ID3v2 header of 10 bytes. Its last four bytes give the size with 7 bits each, so 2, 0
    // means 2 * 128 = 256, and the whole tag takes 266 bytes.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 0};
    tag.resize(266, 0);
    const uint8_t lookalike[4] = {0xFF, 0xFB, 0x90, 0x64};  // a 417-byte frame that is not there
    // The false frame would end at 100 + 417 = 517, past the tag and inside the MP3 data, so
    // accepting it would lose the start of the real stream.
    std::memcpy(&tag[100], lookalike, 4);
    Bytes source = Concat({tag, mp3_.data});
    // Room for exactly the clean decode at two bytes per sample.
    Converted got = Convert(source, uint32_t(clean_.size() * 2));
    ASSERT_EQ(got.result, MMSYSERR_NOERROR);
    // The tag counts as consumed along with the frames.
    EXPECT_EQ(got.consumed, source.size());
    EXPECT_EQ(ToSamples(got.output), clean_);
}

}  // namespace
}  // namespace acm_test
