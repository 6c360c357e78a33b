// The handler's per-block conversion and copy-out, one 32768-byte block at a
// time, as the import path runs them; and the one-pass conversion and
// de-interleave beside the two passes (conversion into a float chunk, then
// the de-interleave) it replaced, on a block in the first-level caches, so
// that only the work differs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <emmintrin.h>

#include "audio/audio_handler.h"
#include "audio/deinterleave.h"
#include "audio/sample_conversion.h"
#include "wave_import/results.h"

namespace {

using wave_module::SampleType;

constexpr uint32_t kBlockBytes = 32768;

// Times ConvertSamples alone: the input is prepared once, outside the loop, and the same output
// buffer is overwritten on each pass.
void BM_ConvertBlock(benchmark::State& state) {
    const auto type = static_cast<SampleType>(state.range(0));
    const uint32_t bytesPerSample = static_cast<uint32_t>(state.range(1));
    // Whole samples only: at 3 bytes each, 10922 fit and the last 2 bytes of the block go unused.
    const uint32_t count = kBlockBytes / bytesPerSample;
    std::vector<uint8_t> stored(kBlockBytes);
    // A fixed seed gives every run the same input.
    std::mt19937 rng(7);
    for (auto& b : stored) b = static_cast<uint8_t>(rng());
    // Random bytes taken as doubles would include NaNs, infinities and extreme magnitudes, so
    // these are replaced with values from -1 to 1.
    if (type == wave_module::kSampleFloat64) {
        // Finite doubles, as real files hold.
        for (uint32_t i = 0; i < count; ++i) {
            double v = (static_cast<double>(rng()) / rng.max()) * 2 - 1;
            std::memcpy(stored.data() + 8 * i, &v, 8);
        }
    }
    std::vector<float> out(count);
    for (auto _ : state) {
        wave_module::ConvertSamples(type, stored.data(), out.data(), count);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}
// The second argument must be the stored width of the first, because the sample count is derived
// from it.
BENCHMARK(BM_ConvertBlock)
    ->ArgNames({"type", "bytes"})
    ->Args({wave_module::kSampleUInt8, 1})
    ->Args({wave_module::kSampleInt16, 2})
    ->Args({wave_module::kSampleInt24, 3})
    ->Args({wave_module::kSampleInt32, 4})
    ->Args({wave_module::kSampleFloat32, 4})
    ->Args({wave_module::kSampleFloat64, 8});

// Random bytes; finite doubles, as real files hold.
std::vector<uint8_t> StoredBlock(SampleType type, uint32_t bytesPerSample) {
    std::vector<uint8_t> stored(kBlockBytes);
    std::mt19937 rng(7);
    for (auto& b : stored) b = static_cast<uint8_t>(rng());
    if (type == wave_module::kSampleFloat64) {
        for (uint32_t i = 0; i + 8 <= kBlockBytes; i += 8) {
            double v = (static_cast<double>(rng()) / rng.max()) * 2 - 1;
            std::memcpy(stored.data() + i, &v, 8);
        }
    }
    (void)bytesPerSample;
    return stored;
}

// Args: type, bytes a sample, channels; one output a channel.
void ConvertDeinterleaveBench(benchmark::State& state, bool onePass,
                              wave_module::KernelSet kernels = wave_module::ProcessorKernels()) {
    const auto type = static_cast<SampleType>(state.range(0));
    const auto bytesPerSample = static_cast<uint32_t>(state.range(1));
    const auto channels = static_cast<uint32_t>(state.range(2));
    const std::vector<uint8_t> stored = StoredBlock(type, bytesPerSample);
    const uint32_t frames = kBlockBytes / (bytesPerSample * channels);
    std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
    std::vector<wave_module::ChannelRoute> routes;
    for (uint32_t c = 0; c < channels; ++c) routes.push_back({c, planar[c].data()});
    // The chunk of the two-pass path: 2048 floats at a time.
    constexpr uint32_t kChunkFloats = 2048;
    std::vector<float> chunk(kChunkFloats);
    const uint32_t chunkFrames = kChunkFloats / channels;
    for (auto _ : state) {
        if (onePass) {
            wave_module::ConvertDeinterleaveWith(kernels, type, stored.data(), channels, frames,
                                                 routes.data(), channels);
        } else {
            for (uint32_t at = 0; at < frames; at += chunkFrames) {
                const uint32_t n = std::min(chunkFrames, frames - at);
                wave_module::ConvertSamples(type, stored.data() + std::size_t(at) * channels * bytesPerSample,
                                            chunk.data(), n * channels);
                std::vector<wave_module::ChannelRoute> at_routes(routes);
                for (auto& r : at_routes) r.out += at;
                wave_module::Deinterleave(chunk.data(), channels, n, at_routes.data(), channels);
            }
        }
        benchmark::DoNotOptimize(planar.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frames * channels * bytesPerSample);
}

void BM_OnePass(benchmark::State& state) { ConvertDeinterleaveBench(state, true); }
void BM_TwoPasses(benchmark::State& state) { ConvertDeinterleaveBench(state, false); }
// The one pass with the baseline's kernels alone, as a processor without
// the later instruction sets runs it.
void BM_OnePassBaseline(benchmark::State& state) {
    ConvertDeinterleaveBench(state, true, wave_module::KernelSet::kBaseline);
}

void AddLayouts(benchmark::internal::Benchmark* b, std::initializer_list<int> channelCounts) {
    b->ArgNames({"type", "bytes", "channels"});
    const std::pair<SampleType, int> types[] = {
        {wave_module::kSampleUInt8, 1}, {wave_module::kSampleInt16, 2},   {wave_module::kSampleInt24, 3},
        {wave_module::kSampleInt32, 4}, {wave_module::kSampleFloat32, 4}, {wave_module::kSampleFloat64, 8}};
    for (const auto& [type, bytes] : types) {
        for (int channels : channelCounts) b->Args({type, bytes, channels});
    }
}
void Layouts(benchmark::internal::Benchmark* b) { AddLayouts(b, {1, 2, 6}); }
// The one pass also at 5 and 7 channels, whose frames fill no whole vectors,
// and at 12, wider than the kernels.
void LayoutsWithOdd(benchmark::internal::Benchmark* b) { AddLayouts(b, {1, 2, 5, 6, 7, 12}); }
BENCHMARK(BM_OnePass)->Apply(LayoutsWithOdd);
BENCHMARK(BM_TwoPasses)->Apply(Layouts);
BENCHMARK(BM_OnePassBaseline)->Apply(Layouts);

// The copy-out's own conditions: stored frames in memory far past the
// caches, as the host's cached blocks are, delivered in host requests of
// `request` frames into one set of planar buffers that every request reuses,
// in steps of 4 KiB whose bytes are asked for 8 KiB ahead. 64K-frame requests
// of 5.1 floats write 1.5 MB, past the second-level cache; 4K-frame ones stay
// in it. With `host reads`, the host reads every output float after each
// request, so that a way of storing that leaves the outputs out of the caches
// pays for it here. The frames start two bytes past a multiple of four, as in
// a file whose data follows a fact chunk.
constexpr std::size_t kFromMemoryBytes = std::size_t(64) << 20;
constexpr std::size_t kStepBytes = 4096;
constexpr std::size_t kPrefetchAhead = 8192;

void Prefetch(const uint8_t* from, const uint8_t* to) {
    for (; from < to; from += 64) _mm_prefetch(reinterpret_cast<const char*>(from), _MM_HINT_T0);
}

// Four chains, so that the loads and not the additions set the pace.
int ReadBack(const std::vector<std::vector<float>>& planar, uint32_t n) {
    __m128i acc[4] = {};
    for (const std::vector<float>& p : planar) {
        const auto* v = reinterpret_cast<const __m128i*>(p.data());
        for (uint32_t i = 0; i + 16 <= n; i += 16, v += 4) {
            for (int k = 0; k < 4; ++k) acc[k] = _mm_xor_si128(acc[k], _mm_loadu_si128(v + k));
        }
    }
    return _mm_cvtsi128_si32(_mm_xor_si128(_mm_xor_si128(acc[0], acc[1]), _mm_xor_si128(acc[2], acc[3])));
}

void BM_FromMemory(benchmark::State& state) {
    const auto type = static_cast<SampleType>(state.range(0));
    const auto bytesPerSample = static_cast<uint32_t>(state.range(1));
    const auto channels = static_cast<uint32_t>(state.range(2));
    const auto request = static_cast<uint32_t>(state.range(3));
    const bool hostReads = state.range(4) != 0;
    constexpr std::size_t kLead = 2;
    std::vector<uint8_t> stored(kFromMemoryBytes + kLead);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < stored.size(); i += 4) {
        const float v = float(rng()) / float(rng.max()) * 2 - 1;
        if (bytesPerSample == 8) {
            const double d = v;
            if (i % 8 == 0 && i + 8 <= stored.size()) std::memcpy(stored.data() + i, &d, 8);
        } else if (i + 4 <= stored.size()) {
            std::memcpy(stored.data() + i, &v, 4);
        }
    }
    const uint8_t* const data = stored.data() + kLead;
    const uint8_t* const end = data + kFromMemoryBytes;
    const std::size_t frameBytes = std::size_t(bytesPerSample) * channels;
    const auto frames = uint32_t(kFromMemoryBytes / frameBytes);
    std::vector<std::vector<float>> planar(channels, std::vector<float>(request));
    const uint32_t stepFrames = std::max<uint32_t>(1, uint32_t(kStepBytes / frameBytes));
    int sink = 0;
    for (auto _ : state) {
        for (uint32_t first = 0; first < frames; first += request) {
            const uint32_t n = std::min(request, frames - first);
            const uint8_t* const at = data + std::size_t(first) * frameBytes;
            Prefetch(at, std::min(at + kPrefetchAhead, end));
            for (uint32_t done = 0; done < n;) {
                const uint32_t step = std::min(stepFrames, n - done);
                const uint8_t* const from = at + std::size_t(done) * frameBytes;
                const std::size_t bytes = std::size_t(step) * frameBytes;
                Prefetch(std::min(from + kPrefetchAhead, end), std::min(from + kPrefetchAhead + bytes, end));
                wave_module::ChannelRoute routes[8];
                for (uint32_t c = 0; c < channels; ++c) routes[c] = {c, planar[c].data() + done};
                wave_module::ConvertDeinterleave(type, from, channels, step, routes, channels);
                done += step;
            }
            if (hostReads) sink += ReadBack(planar, n);
        }
        benchmark::DoNotOptimize(sink);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames) * int64_t(frameBytes));
}
BENCHMARK(BM_FromMemory)
    ->ArgNames({"type", "bytes", "channels", "request", "host_reads"})
    ->ArgsProduct({{wave_module::kSampleFloat32}, {4}, {1, 2, 5, 6, 7}, {4096, 65536}, {0}})
    ->ArgsProduct({{wave_module::kSampleFloat32}, {4}, {6}, {65536}, {1}})
    ->ArgsProduct({{wave_module::kSampleFloat64}, {8}, {1, 2, 6}, {4096, 65536}, {0}})
    ->ArgsProduct({{wave_module::kSampleInt16}, {2}, {6}, {65536}, {0}})
    ->ArgsProduct({{wave_module::kSampleInt24}, {3}, {6}, {65536}, {0}})
    ->ArgsProduct({{wave_module::kSampleInt32}, {4}, {6}, {65536}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread's read of the same bytes, 64 bytes a step: the floor the
// figures above are shares of.
void BM_MemoryReadFloor(benchmark::State& state) {
    std::vector<uint8_t> stored(kFromMemoryBytes, 1);
    for (auto _ : state) {
        __m128i acc = _mm_setzero_si128();
        for (std::size_t i = 0; i < stored.size(); i += 64) {
            const auto* p = reinterpret_cast<const __m128i*>(stored.data() + i);
            acc = _mm_xor_si128(acc,
                                _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                              _mm_xor_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3))));
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stored.size()));
}
BENCHMARK(BM_MemoryReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole block of silence, as a read of zeros stores it.
struct ReadZeros final : wave_module::FrameReader {
    wave_module::ReadOutcome ReadFrames(wave_module::AsyncFileReader*,
                                        const wave_module::AudioHandler& handler, int64_t,
                                        uint32_t frameCount, uint8_t* destination,
                                        uint32_t& framesRead) override {
        std::memset(destination, 0,
                    std::size_t(frameCount) * handler.SourceChannels() * handler.BytesPerSample());
        framesRead = frameCount;
        return wave_import::resOk;
    }
    bool ReadsFileBytes() const override { return false; }
};

void BM_CopyOut(benchmark::State& state) {
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    wave_module::StreamDescription stream;
    stream.sourceChannels = channels;
    stream.outputChannels = channels;
    stream.bytesPerSample = 2;
    stream.sampleType = wave_module::kSampleInt16;
    stream.totalFrames = 1 << 20;
    stream.sequentialOnly = false;
    stream.dataOffset = 0;
    wave_module::AudioHandler handler(6);
    ReadZeros zeros;
    handler.Configure(stream, zeros);
    if (!handler.FillBlock(0, nullptr).ok()) {
        state.SkipWithError("the block could not be filled");
        return;
    }
    const uint32_t frames = handler.BlockCapacity();
    std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
    std::vector<float*> buffers;
    for (auto& p : planar) buffers.push_back(p.data());
    for (auto _ : state) {
        wave_module::ImportCursor cursor{0, frames};
        handler.CopyOut(buffers.data(), cursor);
        benchmark::DoNotOptimize(buffers.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frames * channels * 4);
}
BENCHMARK(BM_CopyOut)->ArgName("channels")->Arg(1)->Arg(2)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
