#include "audio/sample_conversion.h"

#include <cstring>

#include "audio/stored_samples.h"

// The conversion loops below run over whole blocks. At -O2 the compiler
// vectorises only loops it needs no scalar remainder for; these need one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

namespace wave_module {
namespace {

// Each sample is assembled from its bytes with no per-sample branch, so that
// the loop vectorises.
template <typename Encoding>
void Convert(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Encoding::One(out + i, in + std::size_t(i) * Encoding::kWidth);
}

// The compiler does not vectorise the 24-bit assembly; four samples at a
// time come from the vector load, which reads past them, so the vector loop
// stops while a fifth sample follows.
void ConvertInt24(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    if constexpr (stored::Int24::kVector) {
        for (; i + 5 <= count; i += 4) _mm_storeu_ps(out + i, stored::Int24::Four(in + 3 * i));
    }
#endif
    for (; i < count; ++i) stored::Int24::One(out + i, in + 3 * i);
}

void ConvertFloat32(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, in, std::size_t(count) * sizeof(float));
    } else {
        Convert<stored::Float32>(in, out, count);
    }
}

}  // namespace

void ConvertSamples(SampleType type, const uint8_t* stored, float* out, uint32_t count) {
    switch (type) {
        case kSampleUInt8: return Convert<stored::UInt8>(stored, out, count);
        case kSampleInt16: return Convert<stored::Int16>(stored, out, count);
        case kSampleInt24: return ConvertInt24(stored, out, count);
        case kSampleInt32: return Convert<stored::Int32>(stored, out, count);
        case kSampleFloat32: return ConvertFloat32(stored, out, count);
        case kSampleFloat64: return Convert<stored::Float64>(stored, out, count);
        case kSampleInt64: return Convert<stored::Int64>(stored, out, count);
        case kSampleCompressed: return;  // decoded by the codec path
    }
}

std::optional<uint32_t> StoredWidth(SampleType type) {
    switch (type) {
        case kSampleUInt8: return stored::UInt8::kWidth;
        case kSampleInt16: return stored::Int16::kWidth;
        case kSampleInt24: return stored::Int24::kWidth;
        case kSampleInt32: return stored::Int32::kWidth;
        case kSampleFloat32: return stored::Float32::kWidth;
        case kSampleFloat64: return stored::Float64::kWidth;
        case kSampleInt64: return stored::Int64::kWidth;
        case kSampleCompressed: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace wave_module
