// The vector loops of the import path against scalar definitions written
// here from the encodings: every value where the encoding has few enough,
// edge and random values elsewhere, at every length and offset that sends
// samples through a vector body or a scalar tail. Conversions by powers of
// two round once, so the bits must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/deinterleave.h"
#include "audio/sample_conversion.h"
#include "wave_import/results.h"

namespace wave_test {
namespace {

using namespace wave_module;
using Bytes = std::vector<uint8_t>;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// The bits of the stored value over its full scale, in double (exact: the
// divisor is a power of two), rounded once to single precision. Bits, not a
// float: a float returned on this ABI passes through the x87 stack, which
// quiets a signalling NaN.
uint32_t Definition(SampleType type, const uint8_t* p) {
    switch (type) {
        case kSampleUInt8: return Bits(float((int(p[0]) - 128) / 128.0));
        case kSampleInt16: return Bits(float(int16_t(uint16_t(p[0] | p[1] << 8)) / 32768.0));
        case kSampleInt24: {
            const int32_t v = int32_t(p[0] | p[1] << 8 | p[2] << 16);
            return Bits(float((v >= (1 << 23) ? v - (1 << 24) : v) / 8388608.0));
        }
        case kSampleInt32: {
            int64_t v = 0;
            for (int k = 3; k >= 0; --k) v = v * 256 + p[k];
            return Bits(float(double(v >= (int64_t(1) << 31) ? v - (int64_t(1) << 32) : v) / 2147483648.0));
        }
        case kSampleFloat32: {
            uint32_t bits = 0;
            for (int k = 3; k >= 0; --k) bits = bits << 8 | p[k];
            return bits;
        }
        case kSampleFloat64: {
            uint64_t bits = 0;
            for (int k = 7; k >= 0; --k) bits = bits << 8 | p[k];
            return Bits(float(std::bit_cast<double>(bits)));
        }
        case kSampleInt64: {
            uint64_t bits = 0;
            for (int k = 7; k >= 0; --k) bits = bits << 8 | p[k];
            // The x87 long double holds every 64-bit integer exactly, so the
            // quotient by 2^63 rounds once, to single precision.
            return Bits(float(static_cast<long double>(int64_t(bits)) / 9223372036854775808.0L));
        }
        case kSampleCompressed: return 0;
    }
    return 0;
}

// Every kernel set this processor runs, the baseline's first: each must
// give the same floats.
std::vector<KernelSet> KernelSets() {
    std::vector<KernelSet> sets{KernelSet::kBaseline};
    if (ProcessorKernels() == KernelSet::kSsse3) sets.push_back(KernelSet::kSsse3);
    return sets;
}

bool IsNaN(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }

uint32_t Width(SampleType type) {
    switch (type) {
        case kSampleUInt8: return 1;
        case kSampleInt16: return 2;
        case kSampleInt24: return 3;
        case kSampleInt32:
        case kSampleFloat32: return 4;
        case kSampleFloat64:
        case kSampleInt64: return 8;
        case kSampleCompressed: return 0;
    }
    return 0;
}

// Converts count samples stored at `stored` and compares each float's bits
// with the definition; the float after the run must be left alone.
void ExpectExact(SampleType type, const uint8_t* stored, uint32_t count) {
    std::vector<float> out(count + 1, 777.0f);
    ConvertSamples(type, stored, out.data(), count);
    const uint32_t width = Width(type);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t want = Definition(type, stored + std::size_t(i) * width);
        // A NaN only has to stay a NaN through the double conversion.
        if (type == kSampleFloat64 && IsNaN(want)) {
            ASSERT_TRUE(IsNaN(Bits(out[i]))) << "sample " << i;
            continue;
        }
        ASSERT_EQ(Bits(out[i]), want) << "type " << type << " sample " << i << " of " << count;
    }
    ASSERT_EQ(out[count], 777.0f) << "wrote past the run";
}

TEST(ConversionKernels, EveryEightAndSixteenBitValueIsExact) {
    Bytes u8(256);
    for (uint32_t v = 0; v < 256; ++v) u8[v] = uint8_t(v);
    ExpectExact(kSampleUInt8, u8.data(), 256);

    Bytes s16(2 * 65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        s16[2 * v] = uint8_t(v);
        s16[2 * v + 1] = uint8_t(v >> 8);
    }
    ExpectExact(kSampleInt16, s16.data(), 65536);
    // From an odd address, as a sample inside a raw block may lie.
    Bytes shifted(s16.size() + 1);
    std::memcpy(shifted.data() + 1, s16.data(), s16.size());
    ExpectExact(kSampleInt16, shifted.data() + 1, 65536);
}

// 2^24 values, a run of a million at a time, converted alone and by every
// set's mono kernel. The run ends where its bytes do, so that a load past
// the last sample meets the sanitizer.
TEST(ConversionKernels, EveryTwentyFourBitValueIsExact) {
    constexpr uint32_t kRun = 1 << 20;
    Bytes stored(3 * kRun);
    std::vector<float> converted(kRun), fused(kRun);
    for (uint32_t first = 0; first < (1u << 24); first += kRun) {
        for (uint32_t i = 0; i < kRun; ++i) {
            const uint32_t v = first + i;
            stored[3 * i] = uint8_t(v);
            stored[3 * i + 1] = uint8_t(v >> 8);
            stored[3 * i + 2] = uint8_t(v >> 16);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectExact(kSampleInt24, stored.data(), kRun)) << "from " << first;
        ConvertSamples(kSampleInt24, stored.data(), converted.data(), kRun);
        for (const KernelSet kernels : KernelSets()) {
            const ChannelRoute route{0, fused.data()};
            ConvertDeinterleaveWith(kernels, kSampleInt24, stored.data(), 1, kRun, &route, 1);
            ASSERT_EQ(std::memcmp(fused.data(), converted.data(), kRun * sizeof(float)), 0)
                << "kernel set " << int(kernels) << " from " << first;
        }
    }
}

// The samples at each end of the range, those on either side of a rounding
// tie of the 32-bit conversion, the double edges and NaNs, then random bytes:
// each at every run length up to three vectors and at every byte offset of
// the source, so that each lands in a vector body and in a scalar tail.
TEST(ConversionKernels, EdgeAndRandomValuesAreExactAtEveryLengthAndOffset) {
    std::mt19937 random(0x5eed);
    auto withRandom = [&](Bytes bytes, uint32_t width) {
        const std::size_t edges = bytes.size();
        bytes.resize(edges + width * 400);
        for (std::size_t i = edges; i < bytes.size(); ++i) bytes[i] = uint8_t(random());
        return bytes;
    };
    auto le = [](uint64_t v, uint32_t width) {
        Bytes b(width);
        for (uint32_t k = 0; k < width; ++k) b[k] = uint8_t(v >> (8 * k));
        return b;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        SampleType type;
        Bytes stored;
    };
    const Case cases[] = {
        {kSampleInt24,
         withRandom(join({le(0x800000, 3), le(0x7FFFFF, 3), le(0, 3), le(1, 3), le(0xFFFFFF, 3)}), 3)},
        {kSampleInt32, withRandom(join({le(0x80000000u, 4), le(0x7FFFFFFF, 4), le(0x7FFFFFBF, 4),
                                        le(0x7FFFFFC0, 4), le(0x7FFFFF40, 4), le(0xFFFFFFFF, 4), le(1, 4)}),
                                  4)},
        {kSampleFloat32, withRandom(join({le(0x7F800001u, 4), le(0xFFC00000u, 4), le(0x00000001, 4),
                                          le(0x80000000u, 4), le(0x7F7FFFFF, 4)}),
                                    4)},
        {kSampleFloat64,
         withRandom(join({le(std::bit_cast<uint64_t>(1e300), 8), le(std::bit_cast<uint64_t>(-1e300), 8),
                          le(std::bit_cast<uint64_t>(std::numeric_limits<double>::denorm_min()), 8),
                          le(0x7FF8000000000000ull, 8), le(std::bit_cast<uint64_t>(0.1), 8),
                          le(std::bit_cast<uint64_t>(3.4028235677973366e38), 8)}),
                    8)},
        // The ends of the range, and either side of a rounding tie between
        // 2^62 and 2^63, where one single-precision step is 2^39.
        {kSampleInt64, withRandom(join({le(0x8000000000000000ull, 8), le(0x7FFFFFFFFFFFFFFFull, 8), le(1, 8),
                                        le(0xFFFFFFFFFFFFFFFFull, 8), le(0x4000004000000000ull, 8),
                                        le(0x4000004000000001ull, 8), le(0x400000BFFFFFFFFFull, 8),
                                        le(0x400000C000000000ull, 8)}),
                                  8)},
    };
    for (const Case& c : cases) {
        const uint32_t width = Width(c.type);
        const auto samples = uint32_t(c.stored.size() / width);
        for (uint32_t offset = 0; offset < 16; ++offset) {
            Bytes shifted(c.stored.size() + offset);
            std::memcpy(shifted.data() + offset, c.stored.data(), c.stored.size());
            for (uint32_t count = 0; count <= 24; ++count) {
                SCOPED_TRACE(testing::Message()
                             << "type " << c.type << " offset " << offset << " count " << count);
                ASSERT_NO_FATAL_FAILURE(ExpectExact(c.type, shifted.data() + offset, count));
                // The same lengths at the run's other end reach the random
                // samples, and the last sample of the source.
                ASSERT_NO_FATAL_FAILURE(ExpectExact(
                    c.type, shifted.data() + offset + std::size_t(samples - count) * width, count));
            }
            ASSERT_NO_FATAL_FAILURE(ExpectExact(c.type, shifted.data() + offset, samples));
        }
    }
}

// A block of stored floats whose every element is a distinct bit pattern,
// NaNs (signalling ones too) among them, served by CopyOut.
class CopyOutKernels : public ::testing::Test {
protected:
    // Frames of the block: 600, or as many of the widest file (10 float
    // channels) as one block holds.
    static constexpr uint32_t kFrames = std::min<uint32_t>(600, AudioHandler::kBlockBytes / 40);
    static constexpr int64_t kBlockStart = 1000;

    // Sample i of the block; every eleventh a signalling NaN with a payload
    // of its index.
    static uint32_t BlockBits(uint32_t i) { return i % 11 == 5 ? 0x7F800001u + i : 0x3F000000u + i * 977; }

    // Stores kFrames frames of BlockBits, counted from the start of the
    // read, whatever the block could hold.
    struct ReadBlock final : FrameReader {
        ReadOutcome ReadFrames(AsyncFileReader*, const AudioHandler& handler, int64_t, uint32_t frameCount,
                               uint8_t* destination, uint32_t& framesRead) override {
            const uint32_t frames = std::min(frameCount, kFrames);
            for (uint32_t i = 0; i < frames * handler.SourceChannels(); ++i) {
                const uint32_t bits = BlockBits(i);
                std::memcpy(destination + 4 * i, &bits, 4);
            }
            framesRead = frames;
            return wave_import::resOk;
        }
        bool ReadsFileBytes() const override { return false; }
    };
    static inline ReadBlock readBlock_;

    AudioHandler Handler(uint32_t sources, uint32_t outputs) {
        StreamDescription stream;
        stream.sourceChannels = sources;
        stream.outputChannels = outputs;
        stream.bytesPerSample = 4;
        stream.sampleType = kSampleFloat32;
        stream.totalFrames = kBlockStart + kFrames;
        stream.sequentialOnly = false;
        stream.dataOffset = 0;
        AudioHandler h(8);
        h.Configure(stream, readBlock_);
        EXPECT_EQ(h.FillBlock(kBlockStart, nullptr), wave_import::resOk);
        EXPECT_TRUE(h.HasBlockAt(kBlockStart + kFrames - 1));
        EXPECT_FALSE(h.HasBlockAt(kBlockStart + kFrames));
        return h;
    }

    // Copies count frames from `first` and checks every output element
    // against the block through map (output c carries source map[c]), plus
    // the guard element after the run.
    static void ExpectCopied(const AudioHandler& h, const ChannelMap& map, int64_t first, uint32_t count) {
        ASSERT_EQ(h.OutputChannels(), map.size());
        std::vector<std::vector<float>> out(h.OutputChannels(), std::vector<float>(count + 2, -5.0f));
        std::vector<float*> buffers;
        for (auto& o : out) buffers.push_back(o.data());
        ImportCursor cursor{first, count, 1};
        h.CopyOut(buffers.data(), cursor);
        const int64_t end = kBlockStart + kFrames;
        const uint32_t copied = first + count <= end ? count : uint32_t(end - first);
        ASSERT_EQ(cursor.outIndex, 1 + copied);
        ASSERT_EQ(cursor.position, first + copied);
        const auto sources = int32_t(h.SourceChannels());
        for (uint32_t c = 0; c < h.OutputChannels(); ++c) {
            const int32_t source = map[c];
            const bool silent = source < 0 || source >= sources;
            ASSERT_EQ(out[c][0], -5.0f) << "output " << c << " written before the run";
            for (uint32_t i = 0; i < copied; ++i) {
                const uint32_t want =
                    silent ? 0u : BlockBits(uint32_t(first - kBlockStart + i) * sources + source);
                ASSERT_EQ(Bits(out[c][1 + i]), want) << "output " << c << " frame " << i;
            }
            ASSERT_EQ(out[c][1 + copied], -5.0f) << "output " << c << " written past the run";
        }
    }

    static ChannelMap Direct(uint32_t sources, uint32_t outputs) {
        ChannelMap map(outputs);
        for (uint32_t c = 0; c < outputs; ++c) map[c] = c < sources ? int32_t(c) : -1;
        return map;
    }
};

TEST_F(CopyOutKernels, EveryChannelCountCopiesEveryBitAtEveryLength) {
    for (uint32_t sources = 1; sources <= 10; ++sources) {
        const uint32_t outputs = std::min(sources, 8u);
        const AudioHandler h = Handler(sources, outputs);
        for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 64u, 599u, 600u}) {
            for (int64_t skip : {0, 1, 3}) {
                SCOPED_TRACE(testing::Message()
                             << sources << " channels, " << count << " frames from " << skip);
                ASSERT_NO_FATAL_FAILURE(ExpectCopied(h, Direct(sources, outputs), kBlockStart + skip, count));
            }
        }
    }
}

// Stored floats are delivered from the file's bytes wherever they lie: a
// data chunk may start two bytes past a multiple of four. Every bit must
// arrive from every byte address, in the vector body and the scalar tail.
TEST_F(CopyOutKernels, StoredFramesAtAnyByteAddressArriveBitForBit) {
    for (uint32_t sources = 1; sources <= 10; ++sources) {
        const uint32_t outputs = std::min(sources, 8u);
        const AudioHandler h = Handler(sources, outputs);
        for (uint32_t offset = 0; offset < 4; ++offset) {
            Bytes stored(std::size_t(kFrames) * sources * 4 + offset);
            for (uint32_t i = 0; i < kFrames * sources; ++i) {
                const uint32_t bits = BlockBits(i);
                std::memcpy(stored.data() + offset + 4 * i, &bits, 4);
            }
            for (uint32_t count : {1u, 3u, 4u, 5u, 9u, kFrames}) {
                SCOPED_TRACE(testing::Message()
                             << sources << " channels at offset " << offset << ", " << count);
                std::vector<std::vector<float>> out(outputs, std::vector<float>(count + 2, -5.0f));
                std::vector<float*> buffers;
                for (auto& o : out) buffers.push_back(o.data());
                h.DeliverFrames(stored.data() + offset, count, buffers.data(), 1);
                for (uint32_t c = 0; c < outputs; ++c) {
                    ASSERT_EQ(Bits(out[c][0]), Bits(-5.0f)) << "output " << c << " written before the run";
                    for (uint32_t i = 0; i < count; ++i) {
                        ASSERT_EQ(Bits(out[c][1 + i]), BlockBits(i * sources + c))
                            << "output " << c << " frame " << i;
                    }
                    ASSERT_EQ(Bits(out[c][1 + count]), Bits(-5.0f))
                        << "output " << c << " written past the run";
                }
            }
        }
    }
}

// Maps with silent outputs, sources named twice, sources past the stored
// channels, and more outputs than sources.
TEST_F(CopyOutKernels, MappedOutputsCarryTheirSourcesOrSilence) {
    std::mt19937 random(99);
    for (uint32_t sources = 1; sources <= 9; ++sources) {
        for (int round = 0; round < 12; ++round) {
            const uint32_t outputs = 1 + random() % 8;
            AudioHandler h = Handler(sources, outputs);
            ChannelMap map(outputs);
            for (int32_t& entry : map) entry = int32_t(random() % (sources + 3)) - 1;
            h.RouteOutputs(map);
            for (uint32_t count : {1u, 6u, 17u, 600u}) {
                SCOPED_TRACE(testing::Message() << sources << " sources, round " << round << ", " << count);
                ASSERT_NO_FATAL_FAILURE(ExpectCopied(h, map, kBlockStart + 2, count));
            }
        }
    }
}

// The one-pass conversion and de-interleave of every stored type, against
// the definition of each sample, at every stride (each with its own vector
// kernel up to 8, rows of four at 5 and 7, beyond 8 rows of four routes of
// consecutive channels and one pass for each other route), at every
// byte offset a sample may start at, at lengths that end in the vector body
// and in each place of the scalar tail, with every kernel set the processor
// runs. Routes come in order, reversed with one source named twice, and with
// sources missing or out of range.
TEST(FusedKernels, EveryTypeAndStrideMatchesTheDefinitionAtEveryOffsetAndLength) {
    std::mt19937 random(0xfade);
    const SampleType types[] = {kSampleUInt8,   kSampleInt16,   kSampleInt24, kSampleInt32,
                                kSampleFloat32, kSampleFloat64, kSampleInt64};
    constexpr uint32_t kMaxFrames = 41;
    for (const SampleType type : types) {
        const uint32_t width = Width(type);
        for (uint32_t stride = 1; stride <= 10; ++stride) {
            Bytes stored(std::size_t(kMaxFrames) * stride * width + 8);
            for (uint8_t& b : stored) b = uint8_t(random());
            // Each type's extremes at the front, where the vector body reads them.
            for (uint32_t k = 0; k < width; ++k) {
                stored[k] = 0x00;
                stored[width + k] = 0xFF;
                stored[2 * width + k] = k + 1 == width ? 0x80 : 0x00;
                stored[3 * width + k] = k + 1 == width ? 0x7F : 0xFF;
            }
            std::vector<std::vector<ChannelRoute>> routeSets(3);
            for (uint32_t s = 0; s < stride; ++s) routeSets[0].push_back({s, nullptr});
            for (uint32_t s = stride; s-- > 0;) routeSets[1].push_back({s, nullptr});
            routeSets[1].push_back({stride - 1, nullptr});
            routeSets[2] = {{stride, nullptr}, {stride / 2, nullptr}};
            for (const KernelSet kernels : KernelSets())
                for (uint32_t offset = 0; offset < 8; ++offset) {
                    Bytes shifted(stored.size() + offset);
                    std::memcpy(shifted.data() + offset, stored.data(), stored.size());
                    for (uint32_t n = 0; n <= kMaxFrames; n += (n < 13 ? 1 : 7)) {
                        for (std::vector<ChannelRoute>& routes : routeSets) {
                            SCOPED_TRACE(testing::Message()
                                         << "kernel set " << int(kernels) << " type " << type << " stride "
                                         << stride << " offset " << offset << " frames " << n << " routes "
                                         << routes.size() << " first " << routes[0].source);
                            std::vector<std::vector<float>> out(routes.size(),
                                                                std::vector<float>(n + 2, -5.0f));
                            for (std::size_t r = 0; r < routes.size(); ++r) routes[r].out = out[r].data() + 1;
                            ConvertDeinterleaveWith(kernels, type, shifted.data() + offset, stride, n,
                                                    routes.data(), uint32_t(routes.size()));
                            for (std::size_t r = 0; r < routes.size(); ++r) {
                                ASSERT_EQ(out[r][0], -5.0f) << "route " << r << " written before the run";
                                ASSERT_EQ(out[r][n + 1], -5.0f) << "route " << r << " written past the run";
                                for (uint32_t i = 0; i < n; ++i) {
                                    if (routes[r].source >= stride) {
                                        ASSERT_EQ(out[r][1 + i], -5.0f) << "route " << r << " has no source";
                                        continue;
                                    }
                                    const uint8_t* sample =
                                        shifted.data() + offset +
                                        (std::size_t(i) * stride + routes[r].source) * width;
                                    const uint32_t want = Definition(type, sample);
                                    if (type == kSampleFloat64 && IsNaN(want)) {
                                        ASSERT_TRUE(IsNaN(Bits(out[r][1 + i])))
                                            << "route " << r << " frame " << i;
                                    } else {
                                        ASSERT_EQ(Bits(out[r][1 + i]), want)
                                            << "route " << r << " frame " << i;
                                    }
                                }
                            }
                        }
                    }
                }
        }
    }
}

}  // namespace
}  // namespace wave_test
