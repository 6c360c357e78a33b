// The codec manager's calls as callers see them: format suggestion, which
// formats a stream opens for, sizes in whole codec units, and the life of a
// conversion header.
#include <string>

#include "acm_test_support.h"

namespace acm_test {
namespace {

// Exercises the acm* calls through a chain in which each stage feeds the next: a compressed format
// yields a suggested PCM format, the pair opens a stream, and the stream answers size queries and
// prepares, converts and unprepares headers. Suggestion, opening and sizing are driven by tables,
// so a new format or size is usually a new row. The header tests share a fixture that opens one
// stream and lends its buffers to the headers. Refusal tests spoil one argument of an otherwise
// good call, so the expected code points at that argument alone.
constexpr uint32_t kImporterSuggest = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

struct Decodable {
    // Becomes the suffix of the generated test name, so GoogleTest needs it unique in the table
    // and made of letters, digits and underscores.
    const char* name;
    Bytes format;
};

// Test names in listings: the row's name, not its bytes.
void PrintTo(const Decodable& row, std::ostream* os) { *os << row.name; }

// Both SuggestDecodable tests run once for each row. The expected PCM is computed from the row's
// own channels and rate, so a new row needs no expected values.
const Decodable kDecodable[] = {
    {"ms_adpcm_stereo", MsAdpcmFormat(2, 1024, 44100)},
    {"ima_adpcm_mono", ImaAdpcmFormat(1, 256, 11025)},
    {"alaw_stereo", G711Format(WAVE_FORMAT_ALAW, 2, 8000)},
    {"mulaw_mono", G711Format(WAVE_FORMAT_MULAW, 1, 16000)},
    {"gsm610", GsmFormat(8000)},
    {"mpeg_layer3", Mp3Format(2, 22050)},
    {"mpeg_layer2", MpegFormat(1, 48000, 2)},
};

class SuggestDecodable : public ::testing::TestWithParam<Decodable> {};

// 16-bit PCM at the source's channels and rate, in exactly the 16 bytes the
// importer offers: the byte after them stays as it was.
TEST_P(SuggestDecodable, SuggestsSixteenBitPcmAtTheSourceLayout) {
    const WAVEFORMATEX* source = AsFormat(GetParam().format);
    // WAVEFORMATEX is 18 bytes: the 16 that the call is told about, then the two of cbSize.
    // Filling them all with 0xEE makes a write past the stated size show up in bytes 16 and 17.
    uint8_t buffer[sizeof(WAVEFORMATEX)];
    std::memset(buffer, 0xEE, sizeof buffer);
    auto* pcm = reinterpret_cast<WAVEFORMATEX*>(buffer);
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    pcm->wBitsPerSample = 16;
    // The flags mark the tag and bit width set above as fixed demands; channels and rate still
    // hold the 0xEE filler and must come from the source. Asserted, because the checks below mean
    // nothing if no format was written.
    ASSERT_EQ(acmFormatSuggest(nullptr, source, pcm, 16, kImporterSuggest), MMSYSERR_NOERROR);
    EXPECT_EQ(pcm->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm->nChannels, source->nChannels);
    EXPECT_EQ(pcm->nSamplesPerSec, source->nSamplesPerSec);
    // Two bytes per sample times the channels. For the stereo 44100 Hz row that is 4 bytes a
    // frame, and 4 * 44100 = 176400 bytes a second.
    EXPECT_EQ(pcm->nBlockAlign, 2 * source->nChannels);
    EXPECT_EQ(pcm->nAvgBytesPerSec, 2 * source->nChannels * source->nSamplesPerSec);
    EXPECT_EQ(pcm->wBitsPerSample, 16);
    EXPECT_EQ(buffer[16], 0xEE);
    EXPECT_EQ(buffer[17], 0xEE);

    // With room for cbSize it is written, as 0.
    WAVEFORMATEX full{};
    // Preset to a nonzero value so that the 0 checked below can only come from the call. Flags of
    // 0 fix nothing, so the zeros in the other fields are not taken as demands.
    full.cbSize = 0xFFFF;
    ASSERT_EQ(acmFormatSuggest(nullptr, source, &full, sizeof full, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(full.cbSize, 0);
}

// Proves first that the suggested format is accepted, then alters one field at a time. Without the
// accepted query, the refusals below could have a cause other than the altered field.
TEST_P(SuggestDecodable, OpensOnlyForTheSuggestedFormat) {
    const WAVEFORMATEX* source = AsFormat(GetParam().format);
    WAVEFORMATEX pcm;
    ASSERT_EQ(SuggestPcm(GetParam().format, &pcm), MMSYSERR_NOERROR);
    // A query may pass no cell for the handle; without the query flag a null cell is an invalid
    // parameter, as RefusesCallsItCannotServe checks.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);

    // No resampling, remixing or other sample widths.
    struct Change {
        const char* what;
        void (*apply)(WAVEFORMATEX&);
    };
    // Only the named field changes and those derived from it are left alone. "rate" keeps the old
    // byte rate, for example, so some rows are inconsistent formats as well as different ones.
    const Change changes[] = {
        {"rate", [](WAVEFORMATEX& f) { f.nSamplesPerSec += 1; }},
        {"channels", [](WAVEFORMATEX& f) { f.nChannels += 1; }},
        {"bits", [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }},
        {"block align", [](WAVEFORMATEX& f) { f.nBlockAlign += 2; }},
        {"byte rate", [](WAVEFORMATEX& f) { f.nAvgBytesPerSec /= 2; }},
        {"tag", [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; }},
    };
    for (const Change& c : changes) {
        // Each row starts from a new copy of the accepted format, so changes do not pile up.
        WAVEFORMATEX changed = pcm;
        c.apply(changed);
        // A nonzero marker, never a real handle: finding null afterwards shows that the failed
        // open cleared the cell rather than leaving it alone.
        HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(uintptr_t(1));
        EXPECT_EQ(
            acmStreamOpen(&stream, nullptr, source, &changed, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
            ACMERR_NOTPOSSIBLE)
            << c.what;
        EXPECT_EQ(stream, nullptr) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SuggestDecodable, ::testing::ValuesIn(kDecodable),
                         [](const auto& info) { return std::string(info.param.name); });

// Table of requests that each break one rule, closed by a row that must succeed: it shows that
// fixed channels and rate are compared with the source and not refused outright.
TEST(FormatSuggest, RefusesWhatItCannotAnswer) {
    Bytes ms = MsAdpcmFormat(1, 256);
    struct Case {
        const char* name;
        HACMDRIVER driver;
        Bytes source;
        // Size in bytes claimed for the destination. The real object is always a whole
        // WAVEFORMATEX; 16 is the smallest size accepted and 15 is refused.
        uint32_t size;
        uint32_t flags;
        // Fills in the fields that the row's flags declare fixed. A plain function pointer, so the
        // lambdas in the table cannot capture anything.
        void (*preset)(WAVEFORMATEX&);
        MMRESULT expected;
    };
    auto pcm16 = [](WAVEFORMATEX& f) {
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.wBitsPerSample = 16;
    };
    const Case cases[] = {
        {"no driver decodes PCM", nullptr, FormatBytes(WAVE_FORMAT_PCM, 2, 44100, 4, 16), 16,
         kImporterSuggest, pcm16, ACMERR_NOTPOSSIBLE},
        {"no driver decodes float", nullptr, FormatBytes(WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 4, 32), 16,
         kImporterSuggest, pcm16, ACMERR_NOTPOSSIBLE},
        {"unknown tag", nullptr, FormatBytes(0x1234, 1, 8000, 1, 8), 16, kImporterSuggest, pcm16,
         ACMERR_NOTPOSSIBLE},
        {"driver handle", reinterpret_cast<HACMDRIVER>(uintptr_t(8)), ms, 16, kImporterSuggest, pcm16,
         MMSYSERR_INVALHANDLE},
        {"destination too small", nullptr, ms, 15, kImporterSuggest, pcm16, MMSYSERR_INVALPARAM},
        {"unknown flag", nullptr, ms, 16, 0x1, pcm16, MMSYSERR_INVALFLAG},
        {"fixed tag not PCM", nullptr, ms, 16, ACM_FORMATSUGGESTF_WFORMATTAG,
         [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_ADPCM; }, ACMERR_NOTPOSSIBLE},
        {"fixed 8 bits", nullptr, ms, 16, ACM_FORMATSUGGESTF_WBITSPERSAMPLE,
         [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }, ACMERR_NOTPOSSIBLE},
        {"fixed channels differ", nullptr, ms, 16, ACM_FORMATSUGGESTF_NCHANNELS,
         [](WAVEFORMATEX& f) { f.nChannels = 2; }, ACMERR_NOTPOSSIBLE},
        {"fixed rate differs", nullptr, ms, 16, ACM_FORMATSUGGESTF_NSAMPLESPERSEC,
         [](WAVEFORMATEX& f) { f.nSamplesPerSec = 8000; }, ACMERR_NOTPOSSIBLE},
        {"fixed channels and rate agree", nullptr, ms, 16,
         ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC,
         [](WAVEFORMATEX& f) {
             // One channel and 22050 Hz are the source's own values. The tag and bit width stay 0
             // and must not count against the request, because their flags are not set.
             f.nChannels = 1;
             f.nSamplesPerSec = 22050;
         },
         MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        // Zeroed for each row, so a field that the preset leaves alone holds 0 and not a value
        // from the row before.
        WAVEFORMATEX destination{};
        c.preset(destination);
        EXPECT_EQ(acmFormatSuggest(c.driver, AsFormat(c.source), &destination, c.size, c.flags), c.expected)
            << c.name;
    }
    WAVEFORMATEX destination{};
    EXPECT_EQ(acmFormatSuggest(nullptr, nullptr, &destination, 16, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmFormatSuggest(nullptr, AsFormat(ms), nullptr, 16, 0), MMSYSERR_INVALPARAM);
}

TEST(StreamOpen, RefusesCallsItCannotServe) {
    Bytes ms = MsAdpcmFormat(1, 256);
    WAVEFORMATEX pcm;
    ASSERT_EQ(SuggestPcm(ms, &pcm), MMSYSERR_NOERROR);
    const WAVEFORMATEX* source = AsFormat(ms);
    // An address with no object behind it: a nonnull filter has to be refused without being read.
    // The driver handle made from 8 works the same way.
    auto* filter = reinterpret_cast<const AcmFilter*>(uintptr_t(4));
    HACMSTREAM stream = nullptr;
    EXPECT_EQ(
        acmStreamOpen(&stream, reinterpret_cast<HACMDRIVER>(uintptr_t(8)), source, &pcm, nullptr, 0, 0, 0),
        MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, &pcm, filter, 0, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, &pcm, nullptr, 0, 0, 0x100), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, source, &pcm, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, nullptr, &pcm, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, nullptr, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    // Checked once after the whole run of refusals: none of them may have left a handle behind.
    EXPECT_EQ(stream, nullptr);
    // A query opens nothing.
    stream = reinterpret_cast<HACMSTREAM>(uintptr_t(1));
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);
    // The marker 1 is gone, so a successful query overwrites the cell with null; a caller cannot
    // take an old value for an opened stream.
    EXPECT_EQ(stream, nullptr);
}

// Sizes worked out from each format's layout: MS ADPCM mono 256-byte blocks
// hold 500 samples, stereo 1024-byte blocks 1012 frames; IMA stereo 2048-byte
// blocks 2041 frames; GSM 6.10 65-byte blocks 320 samples. MPEG sizes are
// bounds: layer 3 at 44.1 kHz runs from 104-byte frames (32 kbit/s) to
// 1045 (320 kbit/s, padded) of 1152 samples; MPEG-2 layer 3 at 22.05 kHz
// from 26 to 523 bytes of 576 samples; layer 2 at 48 kHz up to 1153 bytes;
// tag 0x50 naming no layer at 32 kHz up to 1729 bytes (layer 2 at 384
// kbit/s) and from 384 samples (layer 1) to 1152.
struct SizeCase {
    const char* name;
    Bytes format;
    // Bytes of compressed data with the SOURCE flag, bytes of PCM with DESTINATION.
    uint32_t input;
    uint32_t flags;
    MMRESULT expected;
    // Size in bytes on the other side of the conversion. Rows that expect a refusal hold 0 here,
    // which the test does not compare.
    uint32_t output;
};

void PrintTo(const SizeCase& row, std::ostream* os) { *os << row.name; }

// Input is cut to whole units, then multiplied. GSM back: 5000 / 640 is 7 blocks, 7 * 65 = 455.
// MPEG takes the bound that suits the direction: 1000 source bytes hold at most 9 frames of 104,
// so 9 * 4608 = 41472; 10000 PCM bytes hold 2 frames, so 2 * 1045 = 2090. With no layer named,
// 2304 bytes count as 3 frames of 384 samples, 3 * 1729 = 5187, yet 2303 is refused because one
// 1152-sample frame must fit. The large mu-law row stops at the greatest even 32-bit size, since
// doubling 0x80000000 would wrap to 0.
const SizeCase kSizes[] = {
    {"ms_mono_one_block", MsAdpcmFormat(1, 256), 256, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 1000},
    {"ms_mono_partial_block_ignored", MsAdpcmFormat(1, 256), 511, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR,
     1000},
    {"ms_mono_two_blocks", MsAdpcmFormat(1, 256), 512, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 2000},
    {"ms_mono_under_a_block", MsAdpcmFormat(1, 256), 255, ACM_STREAMSIZEF_SOURCE, ACMERR_NOTPOSSIBLE, 0},
    {"ms_mono_back_one_block", MsAdpcmFormat(1, 256), 1000, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR,
     256},
    {"ms_mono_back_rounds_down", MsAdpcmFormat(1, 256), 2999, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR,
     512},
    {"ms_mono_back_under_a_block", MsAdpcmFormat(1, 256), 999, ACM_STREAMSIZEF_DESTINATION,
     ACMERR_NOTPOSSIBLE, 0},
    {"ms_stereo_block", MsAdpcmFormat(2, 1024), 1024, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 4048},
    {"ima_stereo_block", ImaAdpcmFormat(2, 2048), 2048, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 8164},
    {"ima_stereo_back", ImaAdpcmFormat(2, 2048), 20000, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR, 4096},
    {"alaw_stereo_whole_frames", G711Format(WAVE_FORMAT_ALAW, 2), 5, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR,
     8},
    {"alaw_stereo_back", G711Format(WAVE_FORMAT_ALAW, 2), 5001, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR,
     2500},
    {"alaw_stereo_under_a_frame", G711Format(WAVE_FORMAT_ALAW, 2), 1, ACM_STREAMSIZEF_SOURCE,
     ACMERR_NOTPOSSIBLE, 0},
    {"mulaw_mono_large", G711Format(WAVE_FORMAT_MULAW, 1), 0x80000000u, ACM_STREAMSIZEF_SOURCE,
     MMSYSERR_NOERROR, 0xFFFFFFFEu},
    {"gsm_two_blocks", GsmFormat(), 130, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 1280},
    {"gsm_under_a_block", GsmFormat(), 64, ACM_STREAMSIZEF_SOURCE, ACMERR_NOTPOSSIBLE, 0},
    {"gsm_back", GsmFormat(), 5000, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR, 455},
    {"gsm_back_under_a_block", GsmFormat(), 639, ACM_STREAMSIZEF_DESTINATION, ACMERR_NOTPOSSIBLE, 0},
    {"mp3_44100_back", Mp3Format(2, 44100), 10000, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR, 2090},
    {"mp3_44100_back_under_a_frame", Mp3Format(2, 44100), 4607, ACM_STREAMSIZEF_DESTINATION,
     ACMERR_NOTPOSSIBLE, 0},
    {"mp3_44100_source_bound", Mp3Format(2, 44100), 1000, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 41472},
    {"mp3_44100_under_a_frame", Mp3Format(2, 44100), 103, ACM_STREAMSIZEF_SOURCE, ACMERR_NOTPOSSIBLE, 0},
    {"mp3_22050_mono_back", Mp3Format(1, 22050), 5000, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR, 2092},
    {"mp3_22050_mono_source_bound", Mp3Format(1, 22050), 100, ACM_STREAMSIZEF_SOURCE, MMSYSERR_NOERROR, 3456},
    {"mp2_48000_back", MpegFormat(2, 48000, 2), 9216, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR, 2306},
    {"mpeg_any_layer_back", MpegFormat(1, 32000, 0), 2304, ACM_STREAMSIZEF_DESTINATION, MMSYSERR_NOERROR,
     5187},
    {"mpeg_any_layer_under_a_frame", MpegFormat(1, 32000, 0), 2303, ACM_STREAMSIZEF_DESTINATION,
     ACMERR_NOTPOSSIBLE, 0},
};

class StreamSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StreamSize, AnswersInWholeCodecUnits) {
    const SizeCase& c = GetParam();
    StreamCloser s;
    ASSERT_EQ(OpenDecoder(c.format, &s.stream), MMSYSERR_NOERROR);
    // Marker for the refusal rows: a failed call must leave the caller's cell untouched, unlike a
    // failed open, which clears its handle.
    uint32_t output = 0xDEADBEEF;
    EXPECT_EQ(acmStreamSize(s.stream, c.input, &output, c.flags), c.expected);
    EXPECT_EQ(output, c.expected == MMSYSERR_NOERROR ? c.output : 0xDEADBEEF);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamSize, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamSizeArguments, RefusesBadFlagsCellsAndHandles) {
    StreamCloser s;
    ASSERT_EQ(OpenDecoder(GsmFormat(), &s.stream), MMSYSERR_NOERROR);
    uint32_t output;
    // Neither of the two directions (SOURCE is 0, DESTINATION is 1). The 65 bytes are one whole
    // GSM block, so the length cannot be the cause of these refusals.
    EXPECT_EQ(acmStreamSize(s.stream, 65, &output, 2), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamSize(s.stream, 65, nullptr, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamSize(nullptr, 65, &output, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
}

// A stream over IMA ADPCM mono with 256-byte blocks of 505 samples, and
// buffers for a header over it.
class HeaderLife : public ::testing::Test {
protected:
    static constexpr uint32_t kBlock = 256;
    // PCM bytes from one block: a 4-byte block header that carries one sample, then 252 bytes of
    // two samples each, gives 505 samples of 2 bytes.
    static constexpr uint32_t kDecoded = 1010;

    // The order matters: Fresh() stores the buffers' addresses and lengths, so both must have
    // their final size first. Resizing either one later could leave header_ pointing at freed
    // memory.
    void SetUp() override {
        ASSERT_EQ(OpenDecoder(ImaAdpcmFormat(1, kBlock), &s_.stream), MMSYSERR_NOERROR);
        source_ = NoiseBytes(3 * kBlock, 7);
        destination_.assign(3 * kDecoded, 0);
        header_ = Fresh();
    }

    // Returns an unprepared header over the whole of both buffers, 768 bytes in and 3030 out.
    // Zero-initialising clears the status flags; the header borrows the fixture's memory and owns
    // none.
    ACMSTREAMHEADER Fresh() {
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = source_.data();
        h.cbSrcLength = uint32_t(source_.size());
        h.pbDst = destination_.data();
        h.cbDstLength = uint32_t(destination_.size());
        return h;
    }

    StreamCloser s_;
    Bytes source_;
    Bytes destination_;
    ACMSTREAMHEADER header_;
};

TEST_F(HeaderLife, PrepareConvertUnprepare) {
    // Refused before preparation, and the refusal must not spoil the header, since the same one is
    // prepared next.
    EXPECT_EQ(acmStreamConvert(s_.stream, &header_, kConvertFlags), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
    EXPECT_TRUE(header_.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    // A second preparation is accepted and changes nothing.
    ASSERT_EQ(acmStreamPrepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(s_.stream, &header_, kConvertFlags), MMSYSERR_NOERROR);
    EXPECT_TRUE(header_.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    EXPECT_EQ(header_.cbSrcLengthUsed, 3 * kBlock);
    EXPECT_EQ(header_.cbDstLengthUsed, 3 * kDecoded);
    ASSERT_EQ(acmStreamUnprepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
    EXPECT_FALSE(header_.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    // Unlike a second preparation, a second unpreparation is an error.
    EXPECT_EQ(acmStreamUnprepareHeader(s_.stream, &header_, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamConvert(s_.stream, &header_, kConvertFlags), ACMERR_UNPREPARED);
}

TEST_F(HeaderLife, PreparationChecksTheHeader) {
    struct Case {
        const char* name;
        void (*spoil)(ACMSTREAMHEADER&);
    };
    // Each row spoils one field. 83 is one byte less than the header's 84 bytes with 32-bit
    // pointers, and kBlock - 1 is the longest source that holds no whole block.
    const Case cases[] = {
        {"cbStruct short", [](ACMSTREAMHEADER& h) { h.cbStruct = 83; }},
        {"no source", [](ACMSTREAMHEADER& h) { h.pbSrc = nullptr; }},
        {"no destination", [](ACMSTREAMHEADER& h) { h.pbDst = nullptr; }},
        {"source shorter than a block", [](ACMSTREAMHEADER& h) { h.cbSrcLength = kBlock - 1; }},
        {"empty source", [](ACMSTREAMHEADER& h) { h.cbSrcLength = 0; }},
    };
    for (const Case& c : cases) {
        ACMSTREAMHEADER h = Fresh();
        c.spoil(h);
        EXPECT_EQ(acmStreamPrepareHeader(s_.stream, &h, 0), MMSYSERR_INVALPARAM) << c.name;
        // A caller that looks only at the status bit must not take a refused header for a prepared
        // one.
        EXPECT_FALSE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) << c.name;
    }
    EXPECT_EQ(acmStreamPrepareHeader(s_.stream, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamPrepareHeader(s_.stream, &header_, 1), MMSYSERR_INVALFLAG);
}

// Between preparation and conversion the buffers may shrink, not move or grow.
TEST_F(HeaderLife, ConversionHoldsThePreparedBuffers) {
    ASSERT_EQ(acmStreamPrepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
    // The copy carries the prepared status with it, and the last copy below converts, so
    // preparation is not tied to the header's own address. header_ itself stays as prepared and
    // serves as the pattern for each variant.
    ACMSTREAMHEADER h = header_;
    h.cbSrcLength += 1;
    EXPECT_EQ(acmStreamConvert(s_.stream, &h, kConvertFlags), MMSYSERR_INVALPARAM);
    h = header_;
    h.cbDstLength += 1;
    EXPECT_EQ(acmStreamConvert(s_.stream, &h, kConvertFlags), MMSYSERR_INVALPARAM);
    h = header_;
    // The length is unchanged, so the moved range ends one byte past the vector: the refusal has
    // to come before any output is written.
    h.pbDst += 1;
    EXPECT_EQ(acmStreamConvert(s_.stream, &h, kConvertFlags), MMSYSERR_INVALPARAM);
    h = header_;
    // One block of the three prepared. The destination keeps its full length, so a shorter source
    // alone is enough to convert less.
    h.cbSrcLength = kBlock;
    ASSERT_EQ(acmStreamConvert(s_.stream, &h, kConvertFlags), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, kBlock);
    EXPECT_EQ(acmStreamConvert(s_.stream, &header_, 0x1), MMSYSERR_INVALFLAG);
}

TEST_F(HeaderLife, HeaderBelongsToTheStreamThatPreparedIt) {
    StreamCloser other;
    // Same format and block size as the fixture's stream, so only the stream's identity can
    // explain the refusals.
    ASSERT_EQ(OpenDecoder(ImaAdpcmFormat(1, kBlock), &other.stream), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamPrepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamPrepareHeader(other.stream, &header_, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamConvert(other.stream, &header_, kConvertFlags), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(other.stream, &header_, 0), ACMERR_UNPREPARED);
    // Succeeds only if the three refused calls left the first stream's preparation in place.
    EXPECT_EQ(acmStreamUnprepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
}

// A closed stream's handle, and handles nobody opened, are refused by every
// call; handles are not reused, so the old one never reaches a new stream.
TEST_F(HeaderLife, ClosedAndInventedHandlesAreRefused) {
    // Prepared while the stream is open, so that the refusals below are down to the handle and not
    // to an unprepared header. The close succeeds even though the header was never unprepared.
    ASSERT_EQ(acmStreamPrepareHeader(s_.stream, &header_, 0), MMSYSERR_NOERROR);
    HACMSTREAM closed = s_.stream;
    ASSERT_EQ(acmStreamClose(closed, 0), MMSYSERR_NOERROR);
    // Drops the fixture's copy of the closed handle; the local one is kept for the checks.
    s_.stream = nullptr;
    StreamCloser reopened;
    // Opened straight after the close with the same format, when a recycled handle would be most
    // likely to turn up.
    ASSERT_EQ(OpenDecoder(ImaAdpcmFormat(1, kBlock), &reopened.stream), MMSYSERR_NOERROR);
    EXPECT_NE(reopened.stream, closed);
    uint32_t size;
    for (HACMSTREAM h :
         {closed, static_cast<HACMSTREAM>(nullptr), reinterpret_cast<HACMSTREAM>(uintptr_t(0x7FFF0000))}) {
        EXPECT_EQ(acmStreamSize(h, kBlock, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamPrepareHeader(h, &header_, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamConvert(h, &header_, kConvertFlags), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamUnprepareHeader(h, &header_, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamClose(h, 0), MMSYSERR_INVALHANDLE);
    }
    // The handle is live here, so the flag alone causes the refusal.
    EXPECT_EQ(acmStreamClose(reopened.stream, 1), MMSYSERR_INVALFLAG);
}

}  // namespace
}  // namespace acm_test
