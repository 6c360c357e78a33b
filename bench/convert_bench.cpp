// The handler's per-block conversion and copy-out, one 32768-byte block at a
// time, as the import path runs them; and the one-pass conversion and
// de-interleave beside the two passes (conversion into a float chunk, then
// the de-interleave) it replaced, on a block in the first-level caches, so
// that only the work differs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/deinterleave.h"
#include "audio/sample_conversion.h"
#include "wave_import/results.h"

namespace {

using wave_module::SampleType;

constexpr uint32_t kBlockBytes = 32768;

void BM_ConvertBlock(benchmark::State& state) {
    const auto type = static_cast<SampleType>(state.range(0));
    const uint32_t bytesPerSample = static_cast<uint32_t>(state.range(1));
    const uint32_t count = kBlockBytes / bytesPerSample;
    std::vector<uint8_t> stored(kBlockBytes);
    std::mt19937 rng(7);
    for (auto& b : stored) b = static_cast<uint8_t>(rng());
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

void Layouts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "bytes", "channels"});
    const std::pair<SampleType, int> types[] = {
        {wave_module::kSampleUInt8, 1}, {wave_module::kSampleInt16, 2},   {wave_module::kSampleInt24, 3},
        {wave_module::kSampleInt32, 4}, {wave_module::kSampleFloat32, 4}, {wave_module::kSampleFloat64, 8}};
    for (const auto& [type, bytes] : types) {
        for (int channels : {1, 2, 6}) b->Args({type, bytes, channels});
    }
}
BENCHMARK(BM_OnePass)->Apply(Layouts);
BENCHMARK(BM_TwoPasses)->Apply(Layouts);
BENCHMARK(BM_OnePassBaseline)->Apply(Layouts);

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
