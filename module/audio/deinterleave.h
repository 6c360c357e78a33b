// Interleaved stored frames to planar float channel buffers, converting and
// de-interleaving in one pass over the frames for the common channel counts.
#pragma once

#include <cstdint>

#include "wave/format_description.h"

namespace wave_module {

// Source channel `source` of the frames goes to `out`.
struct ChannelRoute {
    uint32_t source;
    float* out;
};

// The instruction sets the kernels may use beyond the build's baseline.
enum class KernelSet : uint8_t { kBaseline, kSsse3 };

// The widest set this processor runs, found once for the process.
KernelSet ProcessorKernels();

// Converts n frames of `stride` interleaved samples of the stored type: for
// every route, source channel route.source (below stride) of frame i becomes
// route.out[i], the float ConvertSamples gives for that sample. The frames
// may lie at any byte address. The compressed type delivers nothing.
void ConvertDeinterleave(SampleType type, const void* frames, uint32_t stride, uint32_t n,
                         const ChannelRoute* routes, uint32_t routeCount);

// ConvertDeinterleave with the kernels of one set, which the processor must
// run: the same floats from every set.
void ConvertDeinterleaveWith(KernelSet kernels, SampleType type, const void* frames, uint32_t stride,
                             uint32_t n, const ChannelRoute* routes, uint32_t routeCount);

// The same for native floats, whose values are moved, never computed on, so
// every bit pattern arrives unchanged.
void Deinterleave(const void* frames, uint32_t stride, uint32_t n, const ChannelRoute* routes,
                  uint32_t routeCount);

}  // namespace wave_module
