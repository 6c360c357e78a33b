// One pass over the frames serves every delivered channel: copying channel by
// channel would read the whole block once per output. With SSE2, four frames
// at a time are loaded as whole vectors, four samples to a vector converted
// as they are loaded, and transposed by lane shuffles, which move bits and
// never compute, so that a stored float (signalling NaNs included) arrives
// as it was stored and a converted one as its conversion gave it.
#include "audio/deinterleave.h"

#include <cstddef>
#include <cstring>

#include "audio/stored_samples.h"

namespace wave_module {
namespace {

using stored::Bytes;

// The vector steps are small functions the compiler must inline: called,
// their vectors pass through memory and the kernel runs at a fraction of
// its rate.
#define WAVE_KERNEL_STEP inline __attribute__((always_inline))

// Strides up to this have a one-pass kernel.
constexpr uint32_t kMaxKernelStride = 8;

// targets[s]: where source channel s goes; null when it is not delivered.
using Targets = float* [kMaxKernelStride];

// Floats as the host holds them, delivered bit for bit.
struct NativeFloat {
    static constexpr uint32_t kWidth = sizeof(float);
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = true;
    static void One(float* to, Bytes p) { std::memcpy(to, p, sizeof(float)); }
#if defined(__SSE2__)
    static __m128 Four(Bytes p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
#endif
};

// Byte offset of sample k of the frames.
template <typename E>
constexpr std::size_t At(std::size_t k) {
    return k * E::kWidth;
}

template <typename E, uint32_t S>
void ScalarFrames(Bytes in, uint32_t from, uint32_t n, const Targets& to) {
    for (uint32_t i = from; i < n; ++i) {
        for (uint32_t s = 0; s < S; ++s) {
            if (to[s] != nullptr) E::One(to[s] + i, in + At<E>(std::size_t(i) * S + s));
        }
    }
}

#if defined(__SSE2__)

// The frames from which four at a time may be loaded: a load that reads
// past its samples needs a further frame behind the four.
template <typename E, uint32_t S>
constexpr uint32_t VectorEnd(uint32_t n) {
    constexpr uint32_t kSpareFrames = (E::kSpareBytes + S * E::kWidth - 1) / (S * E::kWidth);
    return n > kSpareFrames ? n - kSpareFrames : 0;
}

// 4 x N samples from p on: v[j] holds samples 4j to 4j + 3. The wide loads
// serve up to four vectors; more would all be live at once, past the
// registers there are, and 16-bit 5.1 measured a seventh slower with them.
// Bytes gain from them even so (u8 5.1 by a seventh).
template <typename E, uint32_t N>
WAVE_KERNEL_STEP void LoadVectors(Bytes p, __m128* v) {
    if constexpr ((N <= 4 || E::kWidth == 1) && requires { E::template Vectors<N>(p, v); }) {
        E::template Vectors<N>(p, v);
    } else {
        for (uint32_t j = 0; j < N; ++j) v[j] = E::Four(p + At<E>(4 * j));
    }
}

// The null test is the same for every step of a call, so it is predicted.
WAVE_KERNEL_STEP void Put(float* to, uint32_t i, __m128 v) {
    if (to != nullptr) _mm_storeu_ps(to + i, v);
}

// Four frames of four channels, rows to columns.
WAVE_KERNEL_STEP void Transpose4(__m128 r0, __m128 r1, __m128 r2, __m128 r3, float* const* to, uint32_t i) {
    const __m128 t0 = _mm_unpacklo_ps(r0, r1);  // r0[0] r1[0] r0[1] r1[1]
    const __m128 t1 = _mm_unpacklo_ps(r2, r3);
    const __m128 t2 = _mm_unpackhi_ps(r0, r1);  // r0[2] r1[2] r0[3] r1[3]
    const __m128 t3 = _mm_unpackhi_ps(r2, r3);
    Put(to[0], i, _mm_movelh_ps(t0, t1));
    Put(to[1], i, _mm_movehl_ps(t1, t0));
    Put(to[2], i, _mm_movelh_ps(t2, t3));
    Put(to[3], i, _mm_movehl_ps(t3, t2));
}

// Four frames of S channels, whose samples are v[0] to v[S - 1] in order,
// to their outputs from frame i on.
template <uint32_t S>
WAVE_KERNEL_STEP void Split(const __m128* v, uint32_t i, const Targets& to) {
    if constexpr (S == 1) {
        Put(to[0], i, v[0]);
    } else if constexpr (S == 2) {
        Put(to[0], i, _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[1], i, _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 1, 3, 1)));
    } else if constexpr (S == 3) {
        // v0 = a0 b0 c0 a1, v1 = b1 c1 a2 b2, v2 = c2 a3 b3 c3
        const __m128 a12 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(1, 1, 2, 2));  // a2 a2 a3 a3
        Put(to[0], i, _mm_shuffle_ps(v[0], a12, _MM_SHUFFLE(2, 0, 3, 0)));
        const __m128 b01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(0, 0, 1, 1));  // b0 b0 b1 b1
        const __m128 b23 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(2, 2, 3, 3));  // b2 b2 b3 b3
        Put(to[1], i, _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 c01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(1, 1, 2, 2));  // c0 c0 c1 c1
        Put(to[2], i, _mm_shuffle_ps(c01, v[2], _MM_SHUFFLE(3, 0, 2, 0)));
    } else if constexpr (S == 4) {
        Transpose4(v[0], v[1], v[2], v[3], to, i);
    } else if constexpr (S == 6) {
        // Frame f is the channel pairs ab, cd, ef; each pair is 64 bits, so
        // the pairs of four frames are gathered first, then split.
        const __m128 ab01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 ab23 = _mm_shuffle_ps(v[3], v[4], _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 cd01 = _mm_shuffle_ps(v[0], v[2], _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 cd23 = _mm_shuffle_ps(v[3], v[5], _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 ef01 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 ef23 = _mm_shuffle_ps(v[4], v[5], _MM_SHUFFLE(3, 2, 1, 0));
        Put(to[0], i, _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[1], i, _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(3, 1, 3, 1)));
        Put(to[2], i, _mm_shuffle_ps(cd01, cd23, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[3], i, _mm_shuffle_ps(cd01, cd23, _MM_SHUFFLE(3, 1, 3, 1)));
        Put(to[4], i, _mm_shuffle_ps(ef01, ef23, _MM_SHUFFLE(2, 0, 2, 0)));
        Put(to[5], i, _mm_shuffle_ps(ef01, ef23, _MM_SHUFFLE(3, 1, 3, 1)));
    } else if constexpr (S == 8) {
        Transpose4(v[0], v[2], v[4], v[6], to, i);
        Transpose4(v[1], v[3], v[5], v[7], to + 4, i);
    }
}

// Mono and stereo take several groups of four frames a step, so that the
// narrow encodings load 16 bytes at a time.
template <uint32_t S>
constexpr uint32_t kGroups = S <= 2 ? 4 / S : 1;

template <typename E, uint32_t S>
void Frames(Bytes in, uint32_t n, const Targets& targets) {
    // A copy whose address never escapes: the stores to the outputs cannot
    // reach it, so its pointers are not loaded again after every store.
    Targets to;
    std::memcpy(to, targets, sizeof to);
    uint32_t i = 0;
    if constexpr (E::kVector && S != 5 && S != 7) {
        constexpr uint32_t kFrames = 4 * kGroups<S>;
        const uint32_t end = VectorEnd<E, S>(n);
        for (; i + kFrames <= end; i += kFrames) {
            __m128 v[S * kGroups<S>];
            LoadVectors<E, S * kGroups<S>>(in + At<E>(std::size_t(i) * S), v);
            for (uint32_t g = 0; g < kGroups<S>; ++g) Split<S>(v + g * S, i + 4 * g, to);
        }
        for (; i + 4 <= end; i += 4) {
            __m128 v[S];
            LoadVectors<E, S>(in + At<E>(std::size_t(i) * S), v);
            Split<S>(v, i, to);
        }
    }
    ScalarFrames<E, S>(in, i, n, to);
}

#else

template <typename E, uint32_t S>
void Frames(Bytes in, uint32_t n, const Targets& to) {
    ScalarFrames<E, S>(in, 0, n, to);
}

#endif

template <typename E>
void OnePass(Bytes in, uint32_t stride, uint32_t n, const Targets& to) {
    switch (stride) {
        case 1: return Frames<E, 1>(in, n, to);
        case 2: return Frames<E, 2>(in, n, to);
        case 3: return Frames<E, 3>(in, n, to);
        case 4: return Frames<E, 4>(in, n, to);
        case 5: return Frames<E, 5>(in, n, to);
        case 6: return Frames<E, 6>(in, n, to);
        case 7: return Frames<E, 7>(in, n, to);
        case 8: return Frames<E, 8>(in, n, to);
    }
}

template <typename E>
void Routes(Bytes in, uint32_t stride, uint32_t n, const ChannelRoute* routes, uint32_t routeCount) {
    if (n == 0) return;
    if (stride <= kMaxKernelStride) {
        Targets to{};
        for (uint32_t r = 0; r < routeCount; ++r) {
            if (routes[r].source < stride && to[routes[r].source] == nullptr)
                to[routes[r].source] = routes[r].out;
        }
        OnePass<E>(in, stride, n, to);
        // A further route of the same source copies what the first received.
        for (uint32_t r = 0; r < routeCount; ++r) {
            const ChannelRoute& route = routes[r];
            if (route.source < stride && to[route.source] != route.out) {
                std::memcpy(route.out, to[route.source], std::size_t(n) * sizeof(float));
            }
        }
        return;
    }
    // Wider frames: each route converts only its own samples.
    for (uint32_t r = 0; r < routeCount; ++r) {
        if (routes[r].source >= stride) continue;
        Bytes from = in + At<E>(routes[r].source);
        float* out = routes[r].out;
        for (uint32_t i = 0; i < n; ++i) E::One(out + i, from + At<E>(std::size_t(i) * stride));
    }
}

}  // namespace

void ConvertDeinterleave(SampleType type, const void* frames, uint32_t stride, uint32_t n,
                         const ChannelRoute* routes, uint32_t routeCount) {
    const auto in = static_cast<Bytes>(frames);
    switch (type) {
        case kSampleUInt8: return Routes<stored::UInt8>(in, stride, n, routes, routeCount);
        case kSampleInt16: return Routes<stored::Int16>(in, stride, n, routes, routeCount);
        case kSampleInt24: return Routes<stored::Int24>(in, stride, n, routes, routeCount);
        case kSampleInt32: return Routes<stored::Int32>(in, stride, n, routes, routeCount);
        case kSampleFloat32: return Routes<stored::Float32>(in, stride, n, routes, routeCount);
        case kSampleFloat64: return Routes<stored::Float64>(in, stride, n, routes, routeCount);
        case kSampleInt64: return Routes<stored::Int64>(in, stride, n, routes, routeCount);
        case kSampleCompressed: return;  // decoded by the codec path
    }
}

void Deinterleave(const void* frames, uint32_t stride, uint32_t n, const ChannelRoute* routes,
                  uint32_t routeCount) {
    Routes<NativeFloat>(static_cast<Bytes>(frames), stride, n, routes, routeCount);
}

}  // namespace wave_module
