// One pass over the frames serves every delivered channel: copying channel by
// channel would read the whole block once per output. With SSE2, four frames
// at a time are loaded as whole vectors and transposed by lane shuffles,
// which move bits and never compute, so any float (signalling NaNs included)
// arrives as it was stored.
#include "audio/deinterleave.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wave_module {
namespace {

// Strides up to this have a one-pass kernel.
constexpr uint32_t kMaxKernelStride = 8;

// targets[s]: where source channel s goes; null when it is not delivered.
using Targets = float* [kMaxKernelStride];

// The frames are addressed as bytes: stored floats need not lie at a
// multiple of four bytes (a data chunk may start at any even offset).
using Bytes = const uint8_t*;

// Byte offset of float k of the frames.
constexpr std::size_t At(std::size_t k) { return k * sizeof(float); }

// As bytes, so that no floating-point register can touch the value.
inline void Move(float* to, Bytes from) { std::memcpy(to, from, sizeof(float)); }

template <uint32_t S>
void ScalarFrames(Bytes in, uint32_t from, uint32_t n, const Targets& to) {
    for (uint32_t i = from; i < n; ++i) {
        for (uint32_t s = 0; s < S; ++s) {
            if (to[s] != nullptr) Move(to[s] + i, in + At(std::size_t(i) * S + s));
        }
    }
}

#if defined(__SSE2__)

// Four floats from any byte address.
inline __m128 Load(Bytes p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }

// The null test is the same for every step of a call, so it is predicted.
inline void Put(float* to, uint32_t i, __m128 v) {
    if (to != nullptr) _mm_storeu_ps(to + i, v);
}

// Four frames of four channels, rows to columns.
inline void Transpose4(__m128 r0, __m128 r1, __m128 r2, __m128 r3, float* const* to, uint32_t i) {
    const __m128 t0 = _mm_unpacklo_ps(r0, r1);  // r0[0] r1[0] r0[1] r1[1]
    const __m128 t1 = _mm_unpacklo_ps(r2, r3);
    const __m128 t2 = _mm_unpackhi_ps(r0, r1);  // r0[2] r1[2] r0[3] r1[3]
    const __m128 t3 = _mm_unpackhi_ps(r2, r3);
    Put(to[0], i, _mm_movelh_ps(t0, t1));
    Put(to[1], i, _mm_movehl_ps(t1, t0));
    Put(to[2], i, _mm_movelh_ps(t2, t3));
    Put(to[3], i, _mm_movehl_ps(t3, t2));
}

template <uint32_t S>
void Frames(Bytes in, uint32_t n, const Targets& to) {
    ScalarFrames<S>(in, 0, n, to);
}

template <>
void Frames<2>(Bytes in, uint32_t n, const Targets& to) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Bytes p = in + At(std::size_t(i) * 2);
        const __m128 a = Load(p), b = Load(p + At(4));
        Put(to[0], i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[1], i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    ScalarFrames<2>(in, i, n, to);
}

template <>
void Frames<3>(Bytes in, uint32_t n, const Targets& to) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // v0 = a0 b0 c0 a1, v1 = b1 c1 a2 b2, v2 = c2 a3 b3 c3
        Bytes p = in + At(std::size_t(i) * 3);
        const __m128 v0 = Load(p), v1 = Load(p + At(4)), v2 = Load(p + At(8));
        const __m128 a12 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));  // a2 a2 a3 a3
        Put(to[0], i, _mm_shuffle_ps(v0, a12, _MM_SHUFFLE(2, 0, 3, 0)));
        const __m128 b01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));  // b0 b0 b1 b1
        const __m128 b23 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));  // b2 b2 b3 b3
        Put(to[1], i, _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 c01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));  // c0 c0 c1 c1
        Put(to[2], i, _mm_shuffle_ps(c01, v2, _MM_SHUFFLE(3, 0, 2, 0)));
    }
    ScalarFrames<3>(in, i, n, to);
}

template <>
void Frames<4>(Bytes in, uint32_t n, const Targets& to) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Bytes p = in + At(std::size_t(i) * 4);
        Transpose4(Load(p), Load(p + At(4)), Load(p + At(8)), Load(p + At(12)), to, i);
    }
    ScalarFrames<4>(in, i, n, to);
}

template <>
void Frames<6>(Bytes in, uint32_t n, const Targets& to) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Frame f is the channel pairs ab, cd, ef; each pair is 64 bits, so
        // the pairs of four frames are gathered first, then split.
        Bytes p = in + At(std::size_t(i) * 6);
        const __m128 v0 = Load(p), v1 = Load(p + At(4)), v2 = Load(p + At(8));
        const __m128 v3 = Load(p + At(12)), v4 = Load(p + At(16)), v5 = Load(p + At(20));
        const __m128 ab01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 ab23 = _mm_shuffle_ps(v3, v4, _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 cd01 = _mm_shuffle_ps(v0, v2, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 cd23 = _mm_shuffle_ps(v3, v5, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 ef01 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 ef23 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(3, 2, 1, 0));
        Put(to[0], i, _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[1], i, _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(3, 1, 3, 1)));
        Put(to[2], i, _mm_shuffle_ps(cd01, cd23, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[3], i, _mm_shuffle_ps(cd01, cd23, _MM_SHUFFLE(3, 1, 3, 1)));
        Put(to[4], i, _mm_shuffle_ps(ef01, ef23, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[5], i, _mm_shuffle_ps(ef01, ef23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    ScalarFrames<6>(in, i, n, to);
}

template <>
void Frames<8>(Bytes in, uint32_t n, const Targets& to) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Bytes p = in + At(std::size_t(i) * 8);
        Transpose4(Load(p), Load(p + At(8)), Load(p + At(16)), Load(p + At(24)), to, i);
        Transpose4(Load(p + At(4)), Load(p + At(12)), Load(p + At(20)), Load(p + At(28)), to + 4, i);
    }
    ScalarFrames<8>(in, i, n, to);
}

#else

template <uint32_t S>
void Frames(Bytes in, uint32_t n, const Targets& to) {
    ScalarFrames<S>(in, 0, n, to);
}

#endif

void OnePass(Bytes in, uint32_t stride, uint32_t n, const Targets& to) {
    switch (stride) {
        case 2: return Frames<2>(in, n, to);
        case 3: return Frames<3>(in, n, to);
        case 4: return Frames<4>(in, n, to);
        case 5: return Frames<5>(in, n, to);
        case 6: return Frames<6>(in, n, to);
        case 7: return Frames<7>(in, n, to);
        case 8: return Frames<8>(in, n, to);
    }
}

}  // namespace

void Deinterleave(const void* frames, uint32_t stride, uint32_t n, const ChannelRoute* routes,
                  uint32_t routeCount) {
    if (n == 0) return;
    const auto bytes = static_cast<Bytes>(frames);
    if (stride == 1) {
        for (uint32_t r = 0; r < routeCount; ++r) {
            if (routes[r].source == 0) std::memcpy(routes[r].out, frames, std::size_t(n) * sizeof(float));
        }
        return;
    }
    if (stride <= kMaxKernelStride) {
        Targets to{};
        for (uint32_t r = 0; r < routeCount; ++r) {
            if (routes[r].source < stride && to[routes[r].source] == nullptr)
                to[routes[r].source] = routes[r].out;
        }
        OnePass(bytes, stride, n, to);
        // A further route of the same source copies what the first received.
        for (uint32_t r = 0; r < routeCount; ++r) {
            const ChannelRoute& route = routes[r];
            if (route.source < stride && to[route.source] != route.out) {
                std::memcpy(route.out, to[route.source], std::size_t(n) * sizeof(float));
            }
        }
        return;
    }
    for (uint32_t r = 0; r < routeCount; ++r) {
        if (routes[r].source >= stride) continue;
        Bytes in = bytes + At(routes[r].source);
        float* out = routes[r].out;
        for (uint32_t i = 0; i < n; ++i) Move(out + i, in + At(std::size_t(i) * stride));
    }
}

}  // namespace wave_module
