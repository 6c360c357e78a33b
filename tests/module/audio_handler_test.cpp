/*
 * Checks how an AudioHandler turns stored sample frames into planar float output, using a
 * synthetic reader instead of a file. Configure takes the stream's shape and its reader, FillBlock
 * reads one block of stored frames through that reader, and CopyOut converts and routes what the
 * block holds into the output buffers, moving an ImportCursor forward. A caller alternates the
 * two: CopyOut serves nothing when the cursor is outside the block, and FillBlock then has to load
 * one at that position. The conversion tests call ConvertSamples directly, and the channel and
 * position tests look at the handler's map and resume frame without reading any frames.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/sample_conversion.h"
#include "code_printers.h"
#include "handler_routing.h"
#include "synthetic_stream.h"
#include "wave_import/results.h"

namespace wave_test {
namespace {

using namespace wave_module;
using Bytes = std::vector<uint8_t>;

// A stream of sources stored channels for outputs outputs.
StreamDescription Stream(uint32_t sources, uint32_t outputs, uint32_t bytesPerSample = 2,
                         bool sequentialOnly = false) {
    StreamDescription stream;
    stream.sourceChannels = sources;
    stream.outputChannels = outputs;
    stream.bytesPerSample = bytesPerSample;
    stream.sampleType = kSampleInt16;
    // 1048576 frames. The handler isn't expected to hold fills to this length: a later test fills
    // at frame 2147483647 of such a stream and must succeed.
    stream.totalFrames = 1 << 20;
    stream.sequentialOnly = sequentialOnly;
    stream.dataOffset = 44;
    return stream;
}

// Comparing bits is stricter than comparing floats: 0.0f and -0.0f are equal as floats but differ
// here, and a NaN, which never equals itself as a float, can be matched.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct ConversionCase {
    SampleType type;
    Bytes stored;  // one sample, little-endian
    float expected;
};

TEST(AudioHandlerConversion, EachEncodingIsScaledExactlyToTheBit) {
    // Integers are divided by half their range, unsigned bytes after subtracting 128: 0xFF gives
    // (255 - 128) / 128 = 0.9921875 and 0x7F gives -1 / 128 = -0.0078125. Negative full scale is
    // thus exactly -1, while positive full scale stays below 1 except in 32 bits, where rounding
    // to float reaches it. Floating-point input is neither scaled nor clipped, and a double beyond
    // the float range becomes an infinity of its sign.
    const ConversionCase cases[] = {
        {kSampleUInt8, {0x00}, -1.0f},
        {kSampleUInt8, {0x80}, 0.0f},
        {kSampleUInt8, {0xFF}, 0.9921875f},
        {kSampleUInt8, {0x7F}, -0.0078125f},
        {kSampleInt16, {0x00, 0x80}, -1.0f},
        {kSampleInt16, {0xFF, 0x7F}, 0.999969482421875f},
        {kSampleInt16, {0xFF, 0xFF}, -3.0517578125e-5f},
        {kSampleInt16, {0x00, 0x00}, 0.0f},
        {kSampleInt24, {0x00, 0x00, 0x80}, -1.0f},
        {kSampleInt24, {0xFF, 0xFF, 0x7F}, 0.99999988079071044921875f},
        {kSampleInt24, {0xFF, 0xFF, 0xFF}, -1.1920928955078125e-7f},
        {kSampleInt24, {0x01, 0x00, 0x00}, 1.1920928955078125e-7f},
        {kSampleInt24, {0x00, 0x00, 0x40}, 0.5f},
        {kSampleInt32, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
        {kSampleInt32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {kSampleInt32, {0x01, 0x00, 0x00, 0x00}, 4.656612873077393e-10f},
        // Rounded once to nearest, ties to even: 2^31-65 down, 2^31-64 up to 1,
        // 2^31-192 down to the even neighbour 2^31-256.
        {kSampleInt32, {0xBF, 0xFF, 0xFF, 0x7F}, 0.999999940395355224609375f},
        {kSampleInt32, {0xC0, 0xFF, 0xFF, 0x7F}, 1.0f},
        {kSampleInt32, {0x40, 0xFF, 0xFF, 0x7F}, 0.99999988079071044921875f},
        {kSampleFloat32, {0x00, 0x00, 0x80, 0x3F}, 1.0f},
        {kSampleFloat32, {0x00, 0x00, 0x00, 0x80}, -0.0f},
        {kSampleFloat32, {0x01, 0x00, 0x00, 0x00}, std::numeric_limits<float>::denorm_min()},
        {kSampleFloat32, {0xFF, 0xFF, 0x7F, 0x7F}, std::numeric_limits<float>::max()},
        {kSampleFloat32, {0x00, 0x00, 0x00, 0x40}, 2.0f},  // not clipped
        {kSampleFloat64, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, 0.1f},
        {kSampleFloat64, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF}, -1.0f},
        {kSampleFloat64,
         {0x9C, 0x75, 0x88, 0x3C, 0xE4, 0x37, 0x7E, 0x7E},
         std::numeric_limits<float>::infinity()},
        {kSampleFloat64,
         {0x9C, 0x75, 0x88, 0x3C, 0xE4, 0x37, 0x7E, 0xFE},
         -std::numeric_limits<float>::infinity()},
        {kSampleFloat64, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, -0.0f},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " first byte " << int(c.stored[0]));
        // A start value that no case expects, so a conversion that writes nothing can't pass.
        float out = 12345.0f;
        ConvertSamples(c.type, c.stored.data(), &out, 1);
        EXPECT_EQ(Bits(out), Bits(c.expected)) << out << " vs " << c.expected;
    }
}

TEST(AudioHandlerConversion, FloatNaNsStayNaNsAndSingleNaNsKeepTheirBits) {
    // The first is a signalling NaN, which arithmetic would turn into a quiet one with other bits;
    // the last carries a payload. Single floats therefore have to be passed on as bits, not
    // computed with.
    const uint32_t singles[] = {0x7F800001u, 0xFFC00000u, 0x7FC12345u};
    for (uint32_t bits : singles) {
        Bytes stored(4);
        std::memcpy(stored.data(), &bits, 4);
        float out = 0;
        ConvertSamples(kSampleFloat32, stored.data(), &out, 1);
        EXPECT_EQ(Bits(out), bits);
    }
    const Bytes doubleNaN = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F};
    float out = 0;
    ConvertSamples(kSampleFloat64, doubleNaN.data(), &out, 1);
    // Only being a NaN is required here, since the narrowing from double can't keep the whole
    // payload.
    EXPECT_TRUE(std::isnan(out));
}

// Long runs reach the vectorised loops and their scalar tails; the expected
// values come from the arithmetic definition of each encoding.
TEST(AudioHandlerConversion, RunsOfEveryLengthMatchTheDefinitionSampleBySample) {
    // The fixed seed gives the same bytes on each run, so a mismatch can be repeated. 8 * 1100
    // bytes hold the longest run of the widest sample, the 8-byte double.
    std::mt19937 random(20240611);
    std::vector<uint8_t> stored(8 * 1100);
    for (uint8_t& b : stored) b = uint8_t(random());
    // Zero must write nothing. The short counts lie on and around 4 and 8, so a run can end just
    // before, at or just after a group of that size.
    for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 1023u, 1100u}) {
        SCOPED_TRACE(count);
        // The extra element past the run stays at 777 unless the conversion writes too far.
        std::vector<float> out(count + 1, 777.0f);
        auto check = [&](SampleType type, auto definition) {
            std::fill(out.begin(), out.end(), 777.0f);
            ConvertSamples(type, stored.data(), out.data(), count);
            for (uint32_t i = 0; i < count; ++i) {
                const float want = definition(stored.data(), i);
                ASSERT_EQ(Bits(out[i]), Bits(want)) << "type " << type << " sample " << i;
            }
            EXPECT_EQ(out[count], 777.0f) << "wrote past the run";
        };
        check(kSampleUInt8, [](const uint8_t* p, uint32_t i) { return float((p[i] - 128) / 128.0); });
        check(kSampleInt16, [](const uint8_t* p, uint32_t i) {
            // Builds the value from its bytes and then takes off 65536 for the negative half: FF
            // FF is 65535, which becomes -1. The wider integers below follow the same pattern.
            int v = p[2 * i] + 256 * p[2 * i + 1];
            return float((v >= 32768 ? v - 65536 : v) / 32768.0);
        });
        check(kSampleInt24, [](const uint8_t* p, uint32_t i) {
            long v = p[3 * i] + 256L * p[3 * i + 1] + 65536L * p[3 * i + 2];
            return float((v >= 8388608 ? v - 16777216 : v) / 8388608.0);
        });
        check(kSampleInt32, [](const uint8_t* p, uint32_t i) {
            long long v = 0;
            for (int k = 3; k >= 0; --k) v = v * 256 + p[4 * i + k];
            // A double holds any 32-bit integer exactly, and dividing by 2^31 only changes the
            // exponent, so the cast to float is the single rounding. Dividing in float would round
            // the integer first.
            return float(double(v >= 2147483648LL ? v - 4294967296LL : v) / 2147483648.0);
        });
        check(kSampleFloat64, [](const uint8_t* p, uint32_t i) {
            double d;
            std::memcpy(&d, p + 8 * i, 8);
            return float(d);
        });
    }
}

TEST(AudioHandlerConversion, CompressedSamplesAreLeftToTheCodecPath) {
    const Bytes stored = {1, 2, 3, 4};
    float out[2] = {5.0f, 6.0f};
    // The outputs must keep their old values, so a caller can't count on this function to fill the
    // buffer for a compressed stream.
    ConvertSamples(kSampleCompressed, stored.data(), out, 2);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 6.0f);
}

TEST(AudioHandlerChannels, SetChannelsKeepsAtMostTheMaximumAndSilencesMissingSources) {
    struct Case {
        uint32_t sources, outputs;
        std::vector<int32_t> map;
    } cases[] = {
        {2, 2, {0, 1}}, {2, 8, {0, 1, -1, -1, -1, -1}}, {8, 8, {0, 1, 2, 3, 4, 5}}, {1, 1, {0}}, {3, 0, {}},
    };
    for (const Case& c : cases) {
        // The handler is built for at most 6 outputs, so a request for 8 is cut to 6. In the map,
        // entry n is the source that output n plays, and -1 is silence: 2 sources on 8 outputs
        // give 0, 1 and four times -1.
        AudioHandler h(6);
        // A map of one source channel before: nothing of it remains.
        h.SetChannels(c.sources, c.outputs);
        h.SelectSourceChannel(0);
        h.SetChannels(c.sources, c.outputs);
        // The source count isn't cut with the outputs. With 8 sources and 6 outputs it stays 8,
        // because each stored frame is still 8 samples wide.
        EXPECT_EQ(h.SourceChannels(), c.sources);
        EXPECT_EQ(h.OutputChannels(), c.map.size());
        EXPECT_EQ(Routing(h), c.map);
    }
}

TEST(AudioHandlerChannels, ChannelMaskBuildsTheSixOutputLayout) {
    // Sources are numbered by the set bits of the mask from the lowest up, while the outputs run
    // front left, front right, back left, back right, centre, LFE. Mask 0x3F therefore maps to 0,
    // 1, 4, 5, 2, 3. A bit whose source number is not below the source count gives silence: with 4
    // sources the back pair would be 4 and 5, so both are -1. An empty mask leaves the plain order
    // of SetChannels.
    struct Case {
        uint32_t sources, outputs, mask;
        std::vector<int32_t> map;
    } cases[] = {
        {6, 6, 0x3F, {0, 1, 4, 5, 2, 3}},
        {3, 6, 0x7, {0, 1, -1, -1, 2, -1}},
        {4, 6, 0x3F, {0, 1, -1, -1, 2, 3}},
        {3, 6, 0x3F, {0, 1, -1, -1, 2, -1}},
        {4, 6, 0x33, {0, 1, 2, 3, -1, -1}},
        {2, 2, 0x3, {0, 1}},
        {2, 2, 0x0, {0, 1}},
        // Seven-one: front pair, centre, LFE, back pair; the side pair (bits
        // 9, 10; sources 6, 7) has no output.
        {8, 6, 0x63F, {0, 1, 4, 5, 2, 3}},
        // Five-one with side speakers: the sides take the back outputs.
        {6, 6, 0x60F, {0, 1, 4, 5, 2, 3}},
        {5, 6, 0x607, {0, 1, 3, 4, 2, -1}},
        {2, 6, 0x600, {-1, -1, 0, 1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << c.mask << " on " << c.sources);
        AudioHandler h(6);
        h.SetChannels(c.sources, c.outputs);
        // The mask comes after SetChannels because the map it builds depends on the source and
        // output counts.
        h.SetChannelMask(c.mask);
        EXPECT_EQ(Routing(h), c.map);
    }
}

TEST(AudioHandlerChannels, SelectSourceChannelPresentsOneChannelOfAllStored) {
    AudioHandler h(6);
    h.SetChannels(6, 6);
    h.SelectSourceChannel(4);
    EXPECT_EQ(h.OutputChannels(), 1u);
    EXPECT_EQ(Routing(h), std::vector<int32_t>{4});
    // Picking one channel narrows the output only. The stored frames still hold six samples each,
    // and that width is needed to step through them.
    EXPECT_EQ(h.SourceChannels(), 6u);
}

TEST(AudioHandlerPosition, ResolutionFollowsTheAccessMode) {
    // With free access, a request of 0 or more is taken as it is, and a negative one continues at
    // the resume frame. A sequential stream goes to the resume frame for anything but 0: asked for
    // 12345 with 800 to resume at, it gives 800. Without a resume frame, both fall back to 0.
    struct Case {
        bool sequentialOnly;
        std::optional<int64_t> resume;
        int64_t requested, resolved;
        std::optional<int64_t> resumeAfter;
    } cases[] = {
        {false, 5000, 12345, 12345, 5000},
        {false, 5000, 0, 0, 5000},
        {false, 5000, -1, 5000, 5000},
        {false, std::nullopt, -7, 0, std::nullopt},  // nothing imported yet: from the first frame
        {true, 800, 12345, 800, 800},
        {true, 800, -3, 800, 800},
        {true, 800, 0, 0, 0},  // a rewind
        {true, std::nullopt, 12345, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sequential only " << c.sequentialOnly << " request " << c.requested);
        SyntheticStream file;
        AudioHandler h(6);
        h.Configure(Stream(2, 2, 2, c.sequentialOnly), file);
        // Has to follow Configure, which clears the resume frame.
        h.ResumeAt(c.resume);
        EXPECT_EQ(h.ResolvePosition(c.requested), c.resolved);
        // Read after ResolvePosition, since a rewind of a sequential stream also moves the resume
        // frame, here from 800 to 0.
        EXPECT_EQ(h.ResumeFrame(), c.resumeAfter);
    }
}

// The handler reads through the stream later, in FillBlock, so the stream must outlive it; the
// tests declare it first.
AudioHandler StereoHandler(SyntheticStream& file) {
    AudioHandler h(6);
    h.Configure(Stream(2, 2), file);
    return h;
}

// One buffer for each channel, with the pointer array CopyOut takes. The fill value marks samples
// that were not written. Pointers are taken once the buffers have their size, so don't resize them
// afterwards, and don't copy the object: the copy's pointers would still lead into the original.
struct Planar {
    explicit Planar(uint32_t channels, uint32_t frames, float fill = -9.0f)
        : data(channels, std::vector<float>(frames, fill)) {
        for (auto& d : data) pointers.push_back(d.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// A block holds the whole frames of kBlockBytes stored bytes, or one frame
// that is wider; configuring leaves no block and no position to continue
// from.
TEST(AudioHandlerBlock, ConfigureSizesTheBlockInWholeFramesAndLeavesNoBlock) {
    constexpr uint32_t kBlock = AudioHandler::kBlockBytes;
    struct Case {
        uint32_t sources, bytesPerSample, capacity;
    } cases[] = {{2, 3, kBlock / 6}, {2, 2, kBlock / 4}, {1, 1, kBlock}, {6, 8, kBlock / 48},
                 {65535, 8, 1},  // one frame of 524280 bytes, wider than any block
                 {0, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sources << " x " << c.bytesPerSample);
        SyntheticStream file;
        AudioHandler h(6);
        h.Configure(Stream(2, 2), file);
        // A block and a resume frame are set up first, so that the second Configure has something
        // to drop.
        ASSERT_EQ(h.FillBlock(0, nullptr), wave_import::resOk);
        h.ResumeAt(77);
        h.Configure(Stream(c.sources, 2, c.bytesPerSample), file);
        EXPECT_EQ(h.BlockCapacity(), c.capacity);
        EXPECT_EQ(h.ResumeFrame(), std::nullopt);
        EXPECT_EQ(h.ResolvePosition(-1), 0);
        EXPECT_FALSE(h.HasBlockAt(0));
    }
    // A fill then asks for a block's worth of frames.
    SyntheticStream file;
    AudioHandler h(6);
    h.Configure(Stream(2, 2, 3), file);
    // The reader delivers nothing, so the fill fails, but the request it received is still
    // recorded. 24-bit stereo is 6 bytes a frame, hence kBlock / 6.
    file.deliverAtMost = 0;
    EXPECT_EQ(h.FillBlock(0, nullptr), wave_import::resNoFramesRead);
    ASSERT_EQ(file.reads.size(), 1u);
    EXPECT_EQ(file.reads[0].second, kBlock / 6);
}

// A reader that claims frames the block cannot hold: a stream of no
// channels keeps no block (and divides by nothing), and a compressed
// stream's fill, which the codec path leaves to itself, serves silence.
TEST(AudioHandlerBlock, FillsOfNoStoredFramesServeNothingOrSilence) {
    struct ClaimsFive final : FrameReader {
        ReadOutcome ReadFrames(AsyncFileReader*, const AudioHandler&, int64_t, uint32_t, uint8_t* destination,
                               uint32_t& framesRead) override {
            // Nonzero bytes, so that silence in the output can't simply be the block's own
            // content.
            std::memset(destination, 0x5A, 16);
            framesRead = 5;
            return wave_import::resOk;
        }
        bool ReadsFileBytes() const override { return false; }
    } claimsFive;
    AudioHandler none(6);
    none.Configure(Stream(0, 2), claimsFive);
    EXPECT_EQ(none.FillBlock(0, nullptr), wave_import::resOk);
    EXPECT_FALSE(none.HasBlockAt(0));

    StreamDescription compressed = Stream(2, 2);
    compressed.sampleType = kSampleCompressed;
    AudioHandler h(6);
    h.Configure(compressed, claimsFive);
    ASSERT_EQ(h.FillBlock(0, nullptr), wave_import::resOk);
    Planar out(2, 5);
    ImportCursor cursor{0, 5};
    h.CopyOut(out.pointers.data(), cursor);
    ASSERT_EQ(cursor.outIndex, 5u);
    for (const auto& channel : out.data) {
        // Bits of 0 mean positive zero: the outputs were overwritten, as they began at -9, and
        // neither the 0x5A bytes nor the old values came through.
        for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Bits(channel[i]), 0u) << i;
    }
}

TEST(AudioHandlerBlock, RequestsInsideTheBlockAreCopiedWithoutReading) {
    SyntheticStream file;
    AudioHandler h = StereoHandler(file);
    // A block of 16-bit stereo frames, and a request for more than one.
    constexpr uint32_t kFrames = AudioHandler::kBlockBytes / 4;
    // 808 frames more than one block holds, so a single fill can't satisfy the request and the
    // cursor must stop at the end of the block.
    constexpr uint32_t kAsked = kFrames + 808;
    Planar out(2, kAsked);
    ImportCursor cursor{100, kAsked};

    h.CopyOut(out.pointers.data(), cursor);
    // Without a block, CopyOut leaves the cursor as it was. That unchanged count is how a caller
    // learns that a fill is needed.
    EXPECT_EQ(cursor.remaining, kAsked) << "the first request after Configure must read";
    ASSERT_EQ(h.FillBlock(cursor.position, nullptr), wave_import::resOk);
    ASSERT_EQ(file.reads.size(), 1u);
    EXPECT_EQ(file.reads[0], std::make_pair(int64_t(100), kFrames));

    h.CopyOut(out.pointers.data(), cursor);
    // The three fields move together: position and outIndex go up by the frames copied and
    // remaining goes down by them, which leaves 808 to serve.
    EXPECT_EQ(cursor.position, 100 + kFrames);
    EXPECT_EQ(cursor.remaining, kAsked - kFrames);
    EXPECT_EQ(cursor.outIndex, kFrames);
    h.CopyOut(out.pointers.data(), cursor);  // past the block: nothing
    EXPECT_EQ(cursor.outIndex, kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(out.data[0][i], SyntheticStream::Expected(100 + i, 0)) << i;
        ASSERT_EQ(out.data[1][i], SyntheticStream::Expected(100 + i, 1)) << i;
    }
    // The first sample after the copied run is untouched.
    EXPECT_EQ(out.data[0][kFrames], -9.0f);

    const int64_t inside = 100 + kFrames / 2;
    // A new cursor back inside the same block, with its output index at 0 again. The read count
    // must stay at 1.
    ImportCursor again{inside, 10};
    h.CopyOut(out.pointers.data(), again);
    EXPECT_EQ(again.remaining, 0u);
    EXPECT_EQ(file.reads.size(), 1u);
    EXPECT_EQ(out.data[1][0], SyntheticStream::Expected(inside, 1));
}

TEST(AudioHandlerBlock, FailedFillsLeaveNoBlockToServeFrom) {
    struct Case {
        const char* name;
        ReadOutcome failWith;
        uint32_t deliverAtMost;
        ReadOutcome result;
    } cases[] = {
        {"callback error", wave_import::resIoFailed, ~0u, wave_import::resIoFailed},
        {"host code", SuiteStatus{-7}, ~0u, SuiteStatus{-7}},
        {"no frames", wave_import::resOk, 0, wave_import::resNoFramesRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticStream file;
        AudioHandler h = StereoHandler(file);
        // A good block comes first, so the fill that fails has an older block to discard. Keeping
        // it would serve frames from before the error.
        ASSERT_EQ(h.FillBlock(0, nullptr), wave_import::resOk);
        if (!c.failWith.ok()) file.failFrom = 0;
        file.failWith = c.failWith;
        file.deliverAtMost = c.deliverAtMost;
        EXPECT_EQ(h.FillBlock(16, nullptr), c.result);
        // Position 0 lies only in the old block, 16 is where the failed one would start, and 100
        // lies beyond that start.
        for (int64_t p : {int64_t(0), int64_t(16), int64_t(100)}) {
            Planar out(2, 4);
            ImportCursor cursor{p, 4};
            h.CopyOut(out.pointers.data(), cursor);
            EXPECT_EQ(cursor.remaining, 4u) << "served position " << p << " from a failed block";
        }
    }
}

TEST(AudioHandlerBlock, AShortFillServesOnlyTheFramesDelivered) {
    SyntheticStream file;
    file.deliverAtMost = 10;
    AudioHandler h = StereoHandler(file);
    ASSERT_EQ(h.FillBlock(50, nullptr), wave_import::resOk);
    // Ten frames from 50 cover 50 to 59, so 60 is already outside, although the block has room for
    // more. The request for 20 gets 10, and the rest of the output keeps its fill value.
    EXPECT_TRUE(h.HasBlockAt(59));
    EXPECT_FALSE(h.HasBlockAt(60));
    EXPECT_FALSE(h.HasBlockAt(49));
    Planar out(2, 20);
    ImportCursor cursor{50, 20};
    h.CopyOut(out.pointers.data(), cursor);
    EXPECT_EQ(cursor.outIndex, 10u);
    EXPECT_EQ(out.data[1][9], SyntheticStream::Expected(59, 1));
    EXPECT_EQ(out.data[1][10], -9.0f);
}

// 2147483647 is a real frame of a long file, not a marker of "no block".
TEST(AudioHandlerBlock, TheNoBlockStartIsAnOrdinaryPositionOfALongFile) {
    SyntheticStream file;
    AudioHandler h = StereoHandler(file);
    Planar out(2, 4);
    constexpr int64_t kLargestInt32 = 2147483647;
    ImportCursor cursor{kLargestInt32, 4};
    EXPECT_FALSE(h.HasBlockAt(kLargestInt32));
    h.CopyOut(out.pointers.data(), cursor);
    EXPECT_EQ(cursor.remaining, 4u);
    ASSERT_EQ(h.FillBlock(0, nullptr), wave_import::resOk);
    // After a drop, neither the old start nor the largest 32-bit position may count as held, so
    // the absence of a block can't be encoded as a position that a request could name.
    h.DropBlock();
    EXPECT_FALSE(h.HasBlockAt(kLargestInt32));
    EXPECT_FALSE(h.HasBlockAt(0));
    ASSERT_EQ(h.FillBlock(kLargestInt32, nullptr), wave_import::resOk);
    h.CopyOut(out.pointers.data(), cursor);
    EXPECT_EQ(cursor.remaining, 0u);
    // The four frames run from 2147483647 to 2147483650, past the 32-bit range, so positions have
    // to stay 64-bit throughout.
    EXPECT_EQ(out.data[0][3], SyntheticStream::Expected(kLargestInt32 + 3, 0));
}

TEST(AudioHandlerBlock, CopyOutRoutesChannelsThroughTheMap) {
    SyntheticStream file;
    AudioHandler h(6);
    StreamDescription stream = Stream(6, 6);
    // With byMask set, Configure builds the map from channelMask rather than in plain source
    // order.
    stream.byMask = true;
    stream.channelMask = 0x37;  // FL FR FC BL BR: sources 0..4, no LFE
    h.Configure(stream, file);
    ASSERT_EQ(h.FillBlock(0, nullptr), wave_import::resOk);
    Planar out(6, 3);
    ImportCursor cursor{1, 3};
    h.CopyOut(out.pointers.data(), cursor);
    // Without LFE the back pair are sources 3 and 4, and they go to outputs 2 and 3; the centre,
    // source 2, goes to output 4. The sixth stored channel has no bit in the mask and isn't
    // played.
    const int32_t sources[6] = {0, 1, 3, 4, 2, -1};
    for (uint32_t c = 0; c < 6; ++c) {
        for (uint32_t i = 0; i < 3; ++i) {
            const float want = sources[c] < 0 ? 0.0f : SyntheticStream::Expected(1 + i, sources[c]);
            EXPECT_EQ(out.data[c][i], want) << "output " << c << " frame " << i;
        }
    }
}

TEST(AudioHandlerBlock, OutputsBeyondTheSourcesAreSilentAndNoOutputsStillAdvance) {
    SyntheticStream file;
    AudioHandler h(6);
    h.Configure(Stream(2, 4), file);
    ASSERT_EQ(h.FillBlock(0, nullptr), wave_import::resOk);
    Planar out(4, 5);
    ImportCursor cursor{0, 5};
    h.CopyOut(out.pointers.data(), cursor);
    EXPECT_EQ(out.data[1][4], SyntheticStream::Expected(4, 1));
    EXPECT_EQ(out.data[2], std::vector<float>(5, 0.0f));
    EXPECT_EQ(out.data[3], std::vector<float>(5, 0.0f));

    // Outputs changed under the block leave it current.
    h.SetChannels(2, 0);
    // The block keeps frames as they are stored, and routing is applied in CopyOut, so changing
    // the outputs doesn't call for a new read.
    ASSERT_TRUE(h.HasBlockAt(2));
    cursor = ImportCursor{2, 5, 7};
    // With no outputs there is no buffer to write to, so a null array is accepted, yet the cursor
    // still moves on: 5 frames from position 2 end at 7, and the output index goes from 7 to 12.
    h.CopyOut(nullptr, cursor);
    EXPECT_EQ(cursor.position, 7);
    EXPECT_EQ(cursor.remaining, 0u);
    EXPECT_EQ(cursor.outIndex, 12u);
}

}  // namespace
}  // namespace wave_test
