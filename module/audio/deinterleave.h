// Interleaved float frames to planar channel buffers, in one pass over the
// frames for the common channel counts.
#pragma once

#include <cstdint>

namespace wave_module {

// Source channel `source` of the frames goes to `out`.
struct ChannelRoute {
    uint32_t source;
    float* out;
};

// Copies n frames of `stride` interleaved channels: for every route, source
// channel route.source (below stride) of frame i becomes route.out[i]. Values
// are moved, never computed on, so every bit pattern arrives unchanged. The
// frames are native floats at any byte address.
void Deinterleave(const void* frames, uint32_t stride, uint32_t n, const ChannelRoute* routes,
                  uint32_t routeCount);

}  // namespace wave_module
