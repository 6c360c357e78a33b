#include "audio/audio_handler.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/deinterleave.h"
#include "wave_import/results.h"

// The conversion loops below are the hot path of every import. At
// -O2 the compiler vectorises only loops it needs no scalar remainder for;
// these need one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

namespace wave_module {
namespace {

// Stored bytes a block holds.
constexpr uint32_t kBlockBytes = 32768;

// Every scale is an exact power of two, so each float is the stored value
// rounded once to single precision.
constexpr float kScale8 = 0x1p-7f;
constexpr float kScale16 = 0x1p-15f;
constexpr float kScale32 = 0x1p-31f;
constexpr float kScale64 = 0x1p-63f;

// Little-endian fields. On a little-endian host each is one load, which the
// vectoriser turns into whole-vector loads rather than byte shuffles.
uint32_t LoadU32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
}

uint64_t LoadU64(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint64_t(LoadU32(p)) | (uint64_t(LoadU32(p + 4)) << 32);
    }
}

// Each sample is assembled from its bytes with no per-sample branch, so that
// the loops vectorise.
void ConvertUInt8(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = float(int32_t(in[i]) - 128) * kScale8;
}

// A little-endian 16-bit field. On a little-endian host it is one load,
// which the vectoriser handles twice as fast as the two bytes put together.
uint16_t LoadU16(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint16_t(p[0] | (p[1] << 8));
    }
}

void ConvertInt16(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = float(int16_t(LoadU16(in + 2 * i))) * kScale16;
}

// The three bytes fill bits 8-31 of a word, so the word's sign is the
// sample's and the scale is that of 32-bit samples.
float Int24(const uint8_t* p) {
    return float(int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24))) * kScale32;
}

void ConvertInt24(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four samples from two 8-byte loads, at bytes 0 and 6 of their 12: each
    // 64-bit lane then holds two samples, at bytes 0-2 and 3-5, which a 32-bit
    // and a 64-bit shift carry to bits 8-31 of their own 32-bit lanes. The
    // integers are those of Int24, so one vector conversion gives its floats.
    // The second load reads 2 bytes past the four samples: the loop stops
    // while a fifth sample follows.
    const __m128i even = _mm_set_epi32(0, -1, 0, -1);
    const __m128i odd = _mm_set_epi32(int32_t(0xFFFFFF00u), 0, int32_t(0xFFFFFF00u), 0);
    const __m128 scale = _mm_set1_ps(kScale32);
    for (; i + 5 <= count; i += 4) {
        const uint8_t* p = in + 3 * i;
        const __m128i lanes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 6)));
        const __m128i words = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(lanes, 8), even),
                                           _mm_and_si128(_mm_slli_epi64(lanes, 16), odd));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(words), scale));
    }
#endif
    for (; i < count; ++i) out[i] = Int24(in + 3 * i);
}

void ConvertInt32(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = float(int32_t(LoadU32(in + 4 * i))) * kScale32;
}

void ConvertFloat32(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    // Bit patterns pass unchanged, signalling NaNs included: the values are
    // moved as bytes, never through a floating-point register that could
    // quiet them.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, in, std::size_t(count) * sizeof(float));
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t bits = LoadU32(in + 4 * i);
            std::memcpy(out + i, &bits, sizeof bits);
        }
    }
}

// The integer rounds once to single precision; the scale is exact.
void ConvertInt64(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = float(int64_t(LoadU64(in + 8 * i))) * kScale64;
}

void ConvertFloat64(const uint8_t* __restrict in, float* __restrict out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Round to nearest; magnitudes beyond the single range become infinities.
        out[i] = float(std::bit_cast<double>(LoadU64(in + 8 * i)));
    }
}

}  // namespace

void ConvertSamples(SampleType type, const uint8_t* stored, float* out, uint32_t count) {
    switch (type) {
        case kSampleUInt8: return ConvertUInt8(stored, out, count);
        case kSampleInt16: return ConvertInt16(stored, out, count);
        case kSampleInt24: return ConvertInt24(stored, out, count);
        case kSampleInt32: return ConvertInt32(stored, out, count);
        case kSampleFloat32: return ConvertFloat32(stored, out, count);
        case kSampleFloat64: return ConvertFloat64(stored, out, count);
        case kSampleInt64: return ConvertInt64(stored, out, count);
        case kSampleCompressed: return;  // decoded by the codec path
    }
}

uint32_t StoredWidth(SampleType type) {
    switch (type) {
        case kSampleUInt8: return 1;
        case kSampleInt16: return 2;
        case kSampleInt24: return 3;
        case kSampleInt32: return 4;
        case kSampleFloat32: return 4;
        case kSampleFloat64: return 8;
        case kSampleInt64: return 8;
        case kSampleCompressed: return 0;
    }
    return 0;
}

AudioHandler::AudioHandler(uint32_t maxOutputs) : maxOutputChannels_(maxOutputs) {}

void AudioHandler::Configure(const StreamDescription& stream, ReadFramesCallback read) {
    SetChannels(stream.sourceChannels, stream.outputChannels);
    if (stream.byMask) SetChannelMask(stream.channelMask);
    bytesPerSample_ = stream.bytesPerSample;
    sampleType_ = stream.sampleType;
    totalFrames_ = stream.totalFrames;
    sequentialOnly_ = stream.sequentialOnly;
    readCallback_ = read;
    dataOffset_ = stream.dataOffset;
    // A frame wider than the block (more than 16384 16-bit channels; a
    // format chunk can describe 65535 channels of 8 bytes) gets a block of
    // one frame, so that every file that describes also imports.
    const uint32_t frameBytes = bytesPerSample_ * sourceChannels_;
    SetBlockBytes(std::max(kBlockBytes, frameBytes));
}

void AudioHandler::SetChannels(uint32_t sources, uint32_t outputs) {
    sourceChannels_ = sources;
    outputChannels_ = std::min(outputs, maxOutputChannels_);
    channelMap_.resize(outputChannels_);
    needsRemap_ = false;
    const uint32_t direct = std::min(sourceChannels_, outputChannels_);
    for (uint32_t i = 0; i < outputChannels_; ++i) channelMap_[i] = i < direct ? int32_t(i) : -1;
}

void AudioHandler::SetChannelMask(uint32_t mask) {
    const auto size = static_cast<uint32_t>(channelMap_.size());
    if (mask == 0) {
        for (uint32_t i = 0; i < size; ++i) channelMap_[i] = int32_t(i);
        return;
    }
    std::fill(channelMap_.begin(), channelMap_.end(), -1);
    auto assign = [&](uint32_t entry, uint32_t source) {
        if (entry < size) channelMap_[entry] = int32_t(source);
    };
    uint32_t next = 0;
    if (mask & 0x1) assign(0, next++);
    // Output order is FL FR BL BR FC LFE; a WAVE file interleaves the speakers
    // in bit order, so each speaker's source is its rank among the set bits.
    struct Speaker {
        uint32_t bit;
        uint32_t entry;
    };
    static constexpr Speaker kSpeakers[] = {{0x2, 1}, {0x4, 4}, {0x8, 5}, {0x10, 2}, {0x20, 3}};
    for (const Speaker& speaker : kSpeakers) {
        if ((mask & speaker.bit) && next < sourceChannels_) assign(speaker.entry, next++);
    }
    // A 5.1 layout with side instead of back speakers (0x60F, the common
    // one) would otherwise lose its surround pair: the sides take the back
    // outputs when the file has no back speakers.
    constexpr uint32_t kBackPair = 0x30, kSideLeft = 0x200, kSideRight = 0x400;
    if ((mask & kBackPair) == 0) {
        for (const Speaker& side : {Speaker{kSideLeft, 2}, Speaker{kSideRight, 3}}) {
            const auto rank = static_cast<uint32_t>(std::popcount(mask & (side.bit - 1)));
            if ((mask & side.bit) && rank < sourceChannels_) assign(side.entry, rank);
        }
    }
    for (uint32_t i = 0; i < size; ++i) {
        if (channelMap_[i] != int32_t(i)) needsRemap_ = true;
    }
}

void AudioHandler::SelectSourceChannel(int32_t channel) { RouteOutputs(ChannelMap{channel}); }

void AudioHandler::RouteOutputs(const ChannelMap& map) {
    channelMap_.assign(map.begin(), map.begin() + std::min<std::size_t>(map.size(), maxOutputChannels_));
    outputChannels_ = static_cast<uint32_t>(channelMap_.size());
    needsRemap_ = true;
}

void AudioHandler::SetBlockBytes(uint32_t byteCount) {
    rawBlock_.resize(byteCount);
    const uint32_t frameBytes = bytesPerSample_ * sourceChannels_;
    // A zero frame size is refused before a handler is configured; it still
    // leaves a block of no frames rather than a division by zero.
    const uint32_t capacity = frameBytes ? byteCount / frameBytes : 0;
    blockSamples_ = capacity * sourceChannels_;
    DropBlock();
    resumeFrame_ = -1;
}

int64_t AudioHandler::ResolvePosition(int64_t requested) {
    int64_t resolved = requested;
    if (sequentialOnly_) {
        if (requested == 0) {
            resumeFrame_ = 0;
        } else {
            resolved = resumeFrame_;
        }
    } else if (requested < 0) {
        resolved = resumeFrame_;
    }
    // Before the first import resumeFrame_ is -1: continuing from there means
    // starting at the first frame.
    return resolved < 0 ? 0 : resolved;
}

uint32_t AudioHandler::BlockCapacity() const { return sourceChannels_ ? blockSamples_ / sourceChannels_ : 0; }

uint32_t AudioHandler::PresentedChannels() const {
    if (!needsRemap_) return std::min(sourceChannels_, outputChannels_);
    uint32_t presented = 0;
    for (uint32_t source = 0; source < sourceChannels_; ++source) {
        if (std::find(channelMap_.begin(), channelMap_.end(), int32_t(source)) != channelMap_.end())
            ++presented;
    }
    return presented;
}

ReadOutcome AudioHandler::FillBlock(int64_t position, void* context) {
    DropBlock();
    floatBlock_.resize(blockSamples_);
    const uint32_t capacity = BlockCapacity();
    uint32_t delivered = 0;
    const ReadOutcome result = readCallback_(context, this, position, capacity, rawBlock_.data(), &delivered);
    if (!result.ok() || delivered == 0) {
        // The block holds nothing valid: no later request may be served from it.
        DropBlock();
        return !result.ok() ? result : wave_import::resNoFramesRead;
    }
    delivered = std::min(delivered, capacity);
    uint32_t samples = delivered * sourceChannels_;
    // Never convert more samples than the raw block stores.
    if (const uint32_t width = StoredWidth(sampleType_); width != 0) {
        samples = std::min<uint32_t>(samples, static_cast<uint32_t>(rawBlock_.size() / width));
    } else {
        samples = 0;
    }
    ConvertSamples(sampleType_, rawBlock_.data(), floatBlock_.data(), samples);
    std::fill(floatBlock_.begin() + samples, floatBlock_.end(), 0.0f);
    if (delivered != 0) block_ = CurrentBlock{position, delivered};
    return wave_import::resOk;
}

void AudioHandler::AcceptDecodedFrames(int64_t position, const uint8_t* samples, uint32_t byteCount) {
    constexpr uint32_t kDecodedSampleBytes = 2;
    const uint32_t sampleCount = byteCount / kDecodedSampleBytes;
    // The decoded samples are stored 16-bit, so byteCount bytes give the
    // block room for exactly them.
    if (blockSamples_ < sampleCount) SetBlockBytes(byteCount);
    // The float block past the decoded samples is left as it is: it lies
    // beyond the block's frames, where nothing is ever delivered from.
    floatBlock_.resize(blockSamples_);
    ConvertSamples(kSampleInt16, samples, floatBlock_.data(), sampleCount);
    const uint64_t frameBytes = uint64_t{sourceChannels_} * kDecodedSampleBytes;
    const auto frames = static_cast<uint32_t>(frameBytes != 0 ? byteCount / frameBytes : 0);
    if (frames == 0) {
        DropBlock();
        return;
    }
    block_ = CurrentBlock{position, frames};
}

void AudioHandler::CopyOut(float* const* buffers, int64_t& position, uint32_t& remaining,
                           uint32_t& outIndex) const {
    if (!HasBlockAt(position)) return;
    const int64_t end = block_->start + block_->frames;
    const uint32_t n = position + remaining < end ? remaining : static_cast<uint32_t>(end - position);
    DeliverFrames(floatBlock_.data() + std::size_t(position - block_->start) * sourceChannels_, n, buffers,
                  outIndex);
    remaining -= n;
    position += n;
    outIndex += n;
}

void AudioHandler::DeliverFrames(const void* source, uint32_t n, float* const* buffers,
                                 uint32_t outIndex) const {
    // Outputs are de-interleaved a group at a time, each group in one pass
    // over the frames; the group is as wide as the widest one-pass layout.
    constexpr uint32_t kGroup = 8;
    ChannelRoute routes[kGroup];
    uint32_t routeCount = 0;
    for (uint32_t c = 0; c < outputChannels_; ++c) {
        float* out = buffers[c] + outIndex;
        const int64_t channel = needsRemap_ ? channelMap_[c] : int64_t(c);
        if (channel < 0 || channel >= int64_t(sourceChannels_)) {
            std::fill(out, out + n, 0.0f);
            continue;
        }
        routes[routeCount++] = ChannelRoute{static_cast<uint32_t>(channel), out};
        if (routeCount == kGroup) {
            Deinterleave(source, sourceChannels_, n, routes, routeCount);
            routeCount = 0;
        }
    }
    Deinterleave(source, sourceChannels_, n, routes, routeCount);
}

void AudioHandler::DropBlock() { block_.reset(); }

bool AudioHandler::HasBlockAt(int64_t position) const {
    return block_.has_value() && position >= block_->start && position < block_->start + block_->frames;
}

}  // namespace wave_module
