// One stored sample encoding each: its width, one sample to a float, and,
// where SSE2 is available, four consecutive samples to a vector of floats
// with the same bits. The plain conversion and the fused conversion and
// de-interleave share these, so that both give every value alike.
//
// SSE2 is the build's baseline on every x86 target (the 32-bit Linux build
// passes -msse2; a 64-bit one has it by definition): a build without it
// takes the scalar loads alone. Later instruction sets are used only where
// the kernels have checked the processor for them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/little_endian.h"

namespace wave_module::stored {

using Bytes = const uint8_t*;

// Every scale is an exact power of two, so each float is the stored value
// rounded once to single precision.
inline constexpr float kScale8 = 0x1p-7f;
inline constexpr float kScale16 = 0x1p-15f;
inline constexpr float kScale32 = 0x1p-31f;
inline constexpr float kScale64 = 0x1p-63f;

// The vector loads read the bytes as a little-endian host holds them.
inline constexpr bool kVectorLoads = std::endian::native == std::endian::little;

// Each encoding: kWidth bytes a sample; One converts the sample at p into
// *to. Where kVector holds, Four converts the four samples from p, and reads
// kSpareBytes past them (a caller lets the vector loop stop while that many
// bytes of further samples follow). The narrow encodings also convert 4 x N
// samples at once (Vectors), from fewer and wider loads.

struct UInt8 {
    static constexpr uint32_t kWidth = 1;
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = kVectorLoads;
    static void One(float* to, Bytes p) { *to = float(int32_t(p[0]) - 128) * kScale8; }
#if defined(__SSE2__)
    // With its top bit flipped, a byte in bits 24-31 of a lane makes the
    // word (value - 128) * 2^24, whose scale is that of 32-bit samples.
    static __m128 Word(__m128i words) { return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(kScale32)); }
    static __m128i Flipped(__m128i bytes) { return _mm_xor_si128(bytes, _mm_set1_epi8(int8_t(0x80))); }
    static __m128 Four(Bytes p) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = Flipped(_mm_cvtsi32_si128(int32_t(LoadU32(p))));
        return Word(_mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, bytes)));
    }
    // 4 x N samples from p on, as few loads as they allow.
    template <uint32_t N>
    static void Vectors(Bytes p, __m128* v) {
        const __m128i zero = _mm_setzero_si128();
        uint32_t j = 0;
        for (; j + 4 <= N; j += 4) {
            const __m128i bytes = Flipped(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * j)));
            const __m128i low = _mm_unpacklo_epi8(zero, bytes), high = _mm_unpackhi_epi8(zero, bytes);
            v[j] = Word(_mm_unpacklo_epi16(zero, low));
            v[j + 1] = Word(_mm_unpackhi_epi16(zero, low));
            v[j + 2] = Word(_mm_unpacklo_epi16(zero, high));
            v[j + 3] = Word(_mm_unpackhi_epi16(zero, high));
        }
        if constexpr (N % 4 >= 2) {
            const __m128i bytes = Flipped(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * j)));
            const __m128i low = _mm_unpacklo_epi8(zero, bytes);
            v[j] = Word(_mm_unpacklo_epi16(zero, low));
            v[j + 1] = Word(_mm_unpackhi_epi16(zero, low));
            j += 2;
        }
        if constexpr (N % 2 == 1) v[j] = Four(p + 4 * j);
    }
#endif
};

struct Int16 {
    static constexpr uint32_t kWidth = 2;
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = kVectorLoads;
    static void One(float* to, Bytes p) { *to = float(int16_t(LoadU16(p))) * kScale16; }
#if defined(__SSE2__)
    // A sample in bits 16-31 of a lane makes the word the sample * 2^16.
    static __m128 Word(__m128i words) { return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(kScale32)); }
    static __m128 Four(Bytes p) {
        const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return Word(_mm_unpacklo_epi16(_mm_setzero_si128(), samples));
    }
    // 4 x N samples from p on, eight to a load.
    template <uint32_t N>
    static void Vectors(Bytes p, __m128* v) {
        const __m128i zero = _mm_setzero_si128();
        uint32_t j = 0;
        for (; j + 2 <= N; j += 2) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * j));
            v[j] = Word(_mm_unpacklo_epi16(zero, samples));
            v[j + 1] = Word(_mm_unpackhi_epi16(zero, samples));
        }
        if constexpr (N % 2 == 1) v[j] = Four(p + 8 * j);
    }
#endif
};

struct Int24 {
    static constexpr uint32_t kWidth = 3;
    static constexpr uint32_t kSpareBytes = 2;
    static constexpr bool kVector = kVectorLoads;
    // The three bytes fill bits 8-31 of a word, so the word's sign is the
    // sample's and the scale is that of 32-bit samples.
    static void One(float* to, Bytes p) {
        *to = float(int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24))) *
              kScale32;
    }
#if defined(__SSE2__)
    // Two 8-byte loads, at bytes 0 and 6 of the four samples' 12: each 64-bit
    // lane then holds two samples, at bytes 0-2 and 3-5, which a 32-bit and a
    // 64-bit shift carry to bits 8-31 of their own 32-bit lanes, the integers
    // One makes. The second load reads 2 bytes past the four samples.
    static __m128 Four(Bytes p) {
        const __m128i even = _mm_set_epi32(0, -1, 0, -1);
        const __m128i odd = _mm_set_epi32(int32_t(0xFFFFFF00u), 0, int32_t(0xFFFFFF00u), 0);
        const __m128i lanes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 6)));
        const __m128i words = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(lanes, 8), even),
                                           _mm_and_si128(_mm_slli_epi64(lanes, 16), odd));
        return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(kScale32));
    }
#endif
};

#if defined(__SSE2__) && defined(__GNUC__)
// The integers Int24 makes, from one 16-byte load and one byte shuffle
// (SSSE3's pshufb) in place of two loads, two shifts and three masks. Only
// a processor with SSSE3 may run it: the kernels take it after a run-time
// check. The shuffle is written as an instruction of its own, because the
// compiler refuses to inline an SSSE3 intrinsic into the SSE2 kernels that
// are shared by every encoding. The load reads 4 bytes past the four samples.
struct Int24Ssse3 {
    static constexpr uint32_t kWidth = 3;
    static constexpr uint32_t kSpareBytes = 4;
    static constexpr bool kVector = kVectorLoads;
    static void One(float* to, Bytes p) { Int24::One(to, p); }
    static __m128 Four(Bytes p) {
        // Sample k's bytes to bytes 1-3 of lane k; index -1 gives byte 0 a zero.
        const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __asm__("pshufb %1, %0" : "+x"(words) : "x"(order));
        return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(kScale32));
    }
};
#endif

struct Int32 {
    static constexpr uint32_t kWidth = 4;
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = kVectorLoads;
    static void One(float* to, Bytes p) { *to = float(int32_t(LoadU32(p))) * kScale32; }
#if defined(__SSE2__)
    static __m128 Four(Bytes p) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(kScale32));
    }
#endif
};

// Bit patterns pass unchanged, signalling NaNs included: the values are
// moved as bytes or through vector registers that only shuffle, never
// through a floating-point operation that could quiet them.
struct Float32 {
    static constexpr uint32_t kWidth = 4;
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = kVectorLoads;
    static void One(float* to, Bytes p) {
        const uint32_t bits = LoadU32(p);
        std::memcpy(to, &bits, sizeof bits);
    }
#if defined(__SSE2__)
    static __m128 Four(Bytes p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
#endif
};

struct Float64 {
    static constexpr uint32_t kWidth = 8;
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = kVectorLoads;
    // Round to nearest; magnitudes beyond the single range become infinities.
    static void One(float* to, Bytes p) { *to = float(std::bit_cast<double>(LoadU64(p))); }
#if defined(__SSE2__)
    static __m128 Four(Bytes p) {
        const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(reinterpret_cast<const double*>(p)));
        const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(reinterpret_cast<const double*>(p + 16)));
        return _mm_movelh_ps(low, high);
    }
#endif
};

// The integer rounds once to single precision; the scale is exact. No
// vector conversion of 64-bit integers exists in SSE2.
struct Int64 {
    static constexpr uint32_t kWidth = 8;
    static constexpr uint32_t kSpareBytes = 0;
    static constexpr bool kVector = false;
    static void One(float* to, Bytes p) { *to = float(int64_t(LoadU64(p))) * kScale64; }
};

}  // namespace wave_module::stored
