// The handler's per-block conversion and copy-out, one 32768-byte block at a
// time, as the import path runs them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio_handler.h"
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

// A whole block of silence, as a read of zeros stores it.
wave_module::ReadOutcome ReadZeros(void*, wave_module::AudioHandler* handler, int64_t, uint32_t frameCount,
                                   uint8_t* destination, uint32_t* framesRead) {
    std::memset(destination, 0,
                std::size_t(frameCount) * handler->SourceChannels() * handler->BytesPerSample());
    *framesRead = frameCount;
    return wave_import::resOk;
}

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
    handler.Configure(stream, ReadZeros);
    if (!handler.FillBlock(0, nullptr).ok()) {
        state.SkipWithError("the block could not be filled");
        return;
    }
    const uint32_t frames = handler.BlockCapacity();
    std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
    std::vector<float*> buffers;
    for (auto& p : planar) buffers.push_back(p.data());
    for (auto _ : state) {
        int64_t position = 0;
        uint32_t remaining = frames, outIndex = 0;
        handler.CopyOut(buffers.data(), position, remaining, outIndex);
        benchmark::DoNotOptimize(buffers.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frames * channels * 4);
}
BENCHMARK(BM_CopyOut)->ArgName("channels")->Arg(1)->Arg(2)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
