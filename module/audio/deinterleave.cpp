// One pass over the frames serves every delivered channel: copying channel by
// channel would read the whole block once per output. With SSE2, four frames
// at a time are loaded as whole vectors, four samples to a vector converted
// as they are loaded, and transposed by lane shuffles, which move bits and
// never compute, so that a stored float (signalling NaNs included) arrives
// as it was stored and a converted one as its conversion gave it.
#include "audio/deinterleave.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "audio/stored_samples.h"

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#endif

namespace wave_module {
namespace {

using stored::Bytes;

// The vector steps are small functions the compiler must inline: called,
// their vectors pass through memory and the kernel runs at a fraction of
// its rate.
#define WAVE_KERNEL_STEP inline __attribute__((always_inline))
#define WAVE_KERNEL_LAMBDA __attribute__((always_inline))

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

// f(0) to f(N - 1), each index a constant: arrays of vectors indexed so stay
// in registers, where a loop over them left them in memory (mono ran at
// half its rate).
template <uint32_t N, typename F>
WAVE_KERNEL_STEP void Unrolled(F&& f) {
    [&]<uint32_t... k>(std::integer_sequence<uint32_t, k...>) {
        (f(std::integral_constant<uint32_t, k>{}), ...);
    }
    (std::make_integer_sequence<uint32_t, N>{});
}

// The null test is the same for every step of a call, so it is predicted.
WAVE_KERNEL_STEP void Put(float* to, uint32_t i, __m128 v) {
    if (to != nullptr) _mm_storeu_ps(to + i, v);
}

// Four frames of S channels, whose samples are v[0] to v[S - 1] in order,
// as one vector a channel: c[s] holds channel s of the four frames. Only
// lanes move, so the same serves 32-bit lanes that hold integers.
template <uint32_t S>
WAVE_KERNEL_STEP void Columns(const __m128* v, __m128* c) {
    if constexpr (S == 1) {
        c[0] = v[0];
    } else if constexpr (S == 2) {
        c[0] = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(2, 0, 2, 0));
        c[1] = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 1, 3, 1));
    } else if constexpr (S == 3) {
        // v0 = a0 b0 c0 a1, v1 = b1 c1 a2 b2, v2 = c2 a3 b3 c3
        const __m128 a12 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(1, 1, 2, 2));  // a2 a2 a3 a3
        c[0] = _mm_shuffle_ps(v[0], a12, _MM_SHUFFLE(2, 0, 3, 0));
        const __m128 b01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(0, 0, 1, 1));  // b0 b0 b1 b1
        const __m128 b23 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(2, 2, 3, 3));  // b2 b2 b3 b3
        c[1] = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 c01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(1, 1, 2, 2));  // c0 c0 c1 c1
        c[2] = _mm_shuffle_ps(c01, v[2], _MM_SHUFFLE(3, 0, 2, 0));
    } else if constexpr (S == 4) {
        const __m128 t0 = _mm_unpacklo_ps(v[0], v[1]);  // r0[0] r1[0] r0[1] r1[1]
        const __m128 t1 = _mm_unpacklo_ps(v[2], v[3]);
        const __m128 t2 = _mm_unpackhi_ps(v[0], v[1]);  // r0[2] r1[2] r0[3] r1[3]
        const __m128 t3 = _mm_unpackhi_ps(v[2], v[3]);
        c[0] = _mm_movelh_ps(t0, t1);
        c[1] = _mm_movehl_ps(t1, t0);
        c[2] = _mm_movelh_ps(t2, t3);
        c[3] = _mm_movehl_ps(t3, t2);
    } else if constexpr (S == 6) {
        // Frame f is the channel pairs ab, cd, ef; each pair is 64 bits, so
        // the pairs of four frames are gathered first, then split.
        const __m128 ab01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 ab23 = _mm_shuffle_ps(v[3], v[4], _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 cd01 = _mm_shuffle_ps(v[0], v[2], _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 cd23 = _mm_shuffle_ps(v[3], v[5], _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 ef01 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(3, 2, 1, 0));
        const __m128 ef23 = _mm_shuffle_ps(v[4], v[5], _MM_SHUFFLE(3, 2, 1, 0));
        c[0] = _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(2, 0, 2, 0));
        c[1] = _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(3, 1, 3, 1));
        c[2] = _mm_shuffle_ps(cd01, cd23, _MM_SHUFFLE(2, 0, 2, 0));
        c[3] = _mm_shuffle_ps(cd01, cd23, _MM_SHUFFLE(3, 1, 3, 1));
        c[4] = _mm_shuffle_ps(ef01, ef23, _MM_SHUFFLE(2, 0, 2, 0));
        c[5] = _mm_shuffle_ps(ef01, ef23, _MM_SHUFFLE(3, 1, 3, 1));
    } else if constexpr (S == 8) {
        const __m128 even[4] = {v[0], v[2], v[4], v[6]}, odd[4] = {v[1], v[3], v[5], v[7]};
        Columns<4>(even, c);
        Columns<4>(odd, c + 4);
    }
}

// Four frames of S channels to their outputs from frame i on.
template <uint32_t S>
WAVE_KERNEL_STEP void Split(const __m128* v, uint32_t i, const Targets& to) {
    __m128 c[S];
    Columns<S>(v, c);
    Unrolled<S>([&](auto s) { Put(to[s], i, c[s]); });
}

// Four frames of 2 x P samples of 8 or 16 bits as P vectors of 32-bit lanes,
// two samples a lane, each sample in the top of its 16 bits (a byte in bits
// 8-15, its top bit flipped, as UInt8 converts it).
template <typename E, uint32_t P>
WAVE_KERNEL_STEP void PairLanes(Bytes at, __m128* lanes) {
    if constexpr (std::is_same_v<E, stored::Int16>) {
        Unrolled<P>([&](auto j) {
            lanes[j] = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * j)));
        });
    } else {
        const __m128i zero = _mm_setzero_si128();
        // 16 bytes make two vectors; a last odd one takes 8.
        Unrolled<(P + 1) / 2>([&](auto j) {
            const auto from = reinterpret_cast<const __m128i*>(at + 16 * j);
            if constexpr (2 * j + 1 < P) {
                const __m128i bytes = stored::UInt8::Flipped(_mm_loadu_si128(from));
                lanes[2 * j] = _mm_castsi128_ps(_mm_unpacklo_epi8(zero, bytes));
                lanes[2 * j + 1] = _mm_castsi128_ps(_mm_unpackhi_epi8(zero, bytes));
            } else {
                lanes[2 * j] =
                    _mm_castsi128_ps(_mm_unpacklo_epi8(zero, stored::UInt8::Flipped(_mm_loadl_epi64(from))));
            }
        });
    }
}

// 8- and 16-bit frames of an even number of channels, taken as 32-bit lanes
// of two samples each: the lanes are transposed as whole values, then each
// lane's samples go to bits 16-31 of lanes of their own (a shift for the
// first, a mask for the second), the words both encodings' Word converts.
// Two integer steps take the place of two unpacks and the float shuffles
// after them, and the lanes being transposed number half the samples, which
// keeps 5.1's four frames within the registers of the 32-bit build.
template <typename E, uint32_t S>
void PairFrames(Bytes in, uint32_t n, const Targets& targets) {
    constexpr uint32_t kPairs = S / 2;
    Targets to;
    std::memcpy(to, targets, sizeof to);
    const __m128i second = _mm_set1_epi32(int32_t(0xFFFF0000u));
    const auto four = [&](uint32_t i) WAVE_KERNEL_LAMBDA {
        __m128 lanes[kPairs], pairs[kPairs];
        PairLanes<E, kPairs>(in + At<E>(std::size_t(i) * S), lanes);
        Columns<kPairs>(lanes, pairs);
        Unrolled<kPairs>([&](auto k) {
            const __m128i pair = _mm_castps_si128(pairs[k]);
            Put(to[2 * k], i, E::Word(_mm_slli_epi32(pair, 16)));
            Put(to[2 * k + 1], i, E::Word(_mm_and_si128(pair, second)));
        });
    };
    // Stereo takes eight frames a step, two loads in flight.
    constexpr uint32_t kFrames = kPairs == 1 ? 8 : 4;
    uint32_t i = 0;
    for (; i + kFrames <= n; i += kFrames) {
        Unrolled<kFrames / 4>([&](auto g) { four(i + 4 * g); });
    }
    for (; i + 4 <= n; i += 4) four(i);
    ScalarFrames<E, S>(in, i, n, to);
}

// Four frames of 5 or 7 channels from `at` on, to their outputs from frame
// i on. Those frames fill no whole number of vectors whose lanes a fixed
// set of shuffles would sort, so each frame's row of four channels is loaded
// where it lies and the four rows are transposed: channels 0-3, then the
// last four, of which only those past channel 3 are stored. A sample of the
// channels both rows hold is loaded twice; a row reads no further past its
// last sample than a vector of the encoding does.
template <typename E, uint32_t S>
WAVE_KERNEL_STEP void SplitRows(Bytes at, uint32_t i, const Targets& to) {
    static_assert(S > 4 && S < 8);
    const auto quarter = [&](uint32_t first, auto store) WAVE_KERNEL_LAMBDA {
        __m128 rows[4], c[4];
        Unrolled<4>([&](auto f)
                        WAVE_KERNEL_LAMBDA { rows[f] = E::Four(at + At<E>(std::size_t(f) * S + first)); });
        Columns<4>(rows, c);
        store(c);
    };
    quarter(0,
            [&](const __m128* c) WAVE_KERNEL_LAMBDA { Unrolled<4>([&](auto k) { Put(to[k], i, c[k]); }); });
    quarter(S - 4, [&](const __m128* c) WAVE_KERNEL_LAMBDA {
        Unrolled<S - 4>([&](auto k) { Put(to[4 + k], i, c[8 - S + k]); });
    });
}

// Frames of 5 or 7 channels, four at a time by their rows. A function of
// its own: inlined into the dispatch beside the other layouts' loops, it
// made the compiler leave the 6-channel stores as a call, and 32-bit and
// double 5.1 ran at a fifth of their rate.
template <typename E, uint32_t S>
__attribute__((noinline)) void RowFrames(Bytes in, uint32_t n, const Targets& targets) {
    Targets to;
    std::memcpy(to, targets, sizeof to);
    uint32_t i = 0;
    const uint32_t end = VectorEnd<E, S>(n);
    for (; i + 4 <= end; i += 4) SplitRows<E, S>(in + At<E>(std::size_t(i) * S), i, to);
    ScalarFrames<E, S>(in, i, n, to);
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
    if constexpr ((std::is_same_v<E, stored::Int16> || std::is_same_v<E, stored::UInt8>)&&E::kVector &&
                  S % 2 == 0) {
        return PairFrames<E, S>(in, n, to);
    }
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
    } else if constexpr (E::kVector) {
        return RowFrames<E, S>(in, n, to);
    }
    ScalarFrames<E, S>(in, i, n, to);
}

#else

template <typename E, uint32_t S>
void Frames(Bytes in, uint32_t n, const Targets& to) {
    ScalarFrames<E, S>(in, 0, n, to);
}

#endif

#if defined(__SSE2__)
// Four routes of channels c to c + 3 of frames wider than the kernels take:
// four frames' rows of those channels, transposed four by four, as the 5-
// and 7-channel kernels do. A row's load may read past its four samples,
// into the frame after, so the rows stop where that frame would be missing.
template <typename E>
__attribute__((noinline)) void WideQuarter(Bytes in, uint32_t stride, uint32_t n, const ChannelRoute* four) {
    const std::size_t frameBytes = std::size_t(E::kWidth) * stride;
    const uint32_t spareFrames = uint32_t((E::kSpareBytes + frameBytes - 1) / frameBytes);
    const uint32_t end = n > spareFrames ? n - spareFrames : 0;
    Bytes at = in + At<E>(four[0].source);
    float* const out[4] = {four[0].out, four[1].out, four[2].out, four[3].out};
    uint32_t i = 0;
    for (; i + 4 <= end; i += 4, at += 4 * frameBytes) {
        __m128 rows[4], c[4];
        Unrolled<4>([&](auto f) { rows[f] = E::Four(at + f * frameBytes); });
        Columns<4>(rows, c);
        Unrolled<4>([&](auto k) { _mm_storeu_ps(out[k] + i, c[k]); });
    }
    for (; i < n; ++i, at += frameBytes) {
        Unrolled<4>([&](auto k) { E::One(out[k] + i, at + At<E>(k)); });
    }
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
    // Wider frames: each route converts only its own samples, four routes
    // of four channels in a row at a time where they come so. Doubles are
    // left one route at a time: their rows measured slower (28-31 against
    // 34 GB/s of 12-channel frames in the first-level caches).
    for (uint32_t r = 0; r < routeCount; ++r) {
        if (routes[r].source >= stride) continue;
#if defined(__SSE2__)
        if constexpr (E::kVector && E::kWidth < 8) {
            if (r + 4 <= routeCount && routes[r].source + 3 < stride &&
                routes[r + 1].source == routes[r].source + 1 &&
                routes[r + 2].source == routes[r].source + 2 &&
                routes[r + 3].source == routes[r].source + 3) {
                WideQuarter<E>(in, stride, n, routes + r);
                r += 3;
                continue;
            }
        }
#endif
        Bytes from = in + At<E>(routes[r].source);
        float* out = routes[r].out;
        for (uint32_t i = 0; i < n; ++i) E::One(out + i, from + At<E>(std::size_t(i) * stride));
    }
}

}  // namespace

KernelSet ProcessorKernels() {
    static const KernelSet kernels = [] {
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0) return KernelSet::kSsse3;
#endif
        return KernelSet::kBaseline;
    }();
    return kernels;
}

void ConvertDeinterleave(SampleType type, const void* frames, uint32_t stride, uint32_t n,
                         const ChannelRoute* routes, uint32_t routeCount) {
    ConvertDeinterleaveWith(ProcessorKernels(), type, frames, stride, n, routes, routeCount);
}

void ConvertDeinterleaveWith(KernelSet kernels, SampleType type, const void* frames, uint32_t stride,
                             uint32_t n, const ChannelRoute* routes, uint32_t routeCount) {
    const auto in = static_cast<Bytes>(frames);
    switch (type) {
        case kSampleUInt8: return Routes<stored::UInt8>(in, stride, n, routes, routeCount);
        case kSampleInt16: return Routes<stored::Int16>(in, stride, n, routes, routeCount);
        case kSampleInt24:
#if defined(__SSE2__) && defined(__GNUC__)
            if (kernels == KernelSet::kSsse3)
                return Routes<stored::Int24Ssse3>(in, stride, n, routes, routeCount);
#endif
            return Routes<stored::Int24>(in, stride, n, routes, routeCount);
        case kSampleInt32: return Routes<stored::Int32>(in, stride, n, routes, routeCount);
        case kSampleFloat32: return Routes<stored::Float32>(in, stride, n, routes, routeCount);
        case kSampleFloat64: return Routes<stored::Float64>(in, stride, n, routes, routeCount);
        case kSampleInt64: return Routes<stored::Int64>(in, stride, n, routes, routeCount);
        case kSampleCompressed: return;  // decoded by the codec path
    }
    (void)kernels;
}

void Deinterleave(const void* frames, uint32_t stride, uint32_t n, const ChannelRoute* routes,
                  uint32_t routeCount) {
    Routes<NativeFloat>(static_cast<Bytes>(frames), stride, n, routes, routeCount);
}

}  // namespace wave_module
