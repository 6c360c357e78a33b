// MS ADPCM (tag 2): blocks of a per-channel header (predictor index, delta,
// two history samples) followed by 4-bit codes, high nibble first, channels
// interleaved code by code. The predictor coefficients come from the format.
#include <new>
#include <vector>

#include "block_codec_driver.h"
#include "format_bytes.h"

namespace acm {
namespace {

constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kHeaderBytesPerChannel = 7;
// The extension: wSamplesPerBlock, wNumCoef, then wNumCoef pairs.
constexpr uint32_t kCoefficientOffset = 4;
// Encoders write the seven standard pairs; a table without them cannot hold
// the predictors that every encoder uses.
constexpr uint32_t kMinCoefficients = 7;
// A block names its predictor in one byte.
constexpr uint32_t kMaxCoefficients = 256;

constexpr int32_t kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                     768, 614, 512, 409, 307, 230, 230, 230};

struct Coefficients {
    int32_t first;
    int32_t second;
};

uint32_t SamplesPerBlock(const WAVEFORMATEX& f) {
    uint32_t headers = kHeaderBytesPerChannel * f.nChannels;
    return (f.nBlockAlign - headers) * 2 / f.nChannels + 2;
}

MMRESULT CheckMsAdpcm(const WAVEFORMATEX& f) {
    if (f.nChannels == 0 || f.nChannels > kMaxChannels) return ACMERR_NOTPOSSIBLE;
    if (f.nSamplesPerSec == 0 || f.wBitsPerSample != 4) return ACMERR_NOTPOSSIBLE;
    if (f.nBlockAlign < kHeaderBytesPerChannel * f.nChannels) return ACMERR_NOTPOSSIBLE;
    uint32_t coefficients = ExtensionU16(f, 2);
    if (coefficients < kMinCoefficients) return ACMERR_NOTPOSSIBLE;
    if (f.cbSize < kCoefficientOffset + 4 * coefficients) return ACMERR_NOTPOSSIBLE;
    // The block holds exactly this many samples per channel; a format that
    // claims another count describes blocks that do not exist.
    if (ExtensionU16(f, 0) != SamplesPerBlock(f)) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

class MsAdpcmDriver final : public BlockCodecDriver {
public:
    MsAdpcmDriver(const WAVEFORMATEX& f, std::vector<Coefficients> table)
        : BlockCodecDriver(f.nBlockAlign, SamplesPerBlock(f) * f.nChannels * 2),
          channels_(f.nChannels),
          blockAlign_(f.nBlockAlign),
          samplesPerBlock_(SamplesPerBlock(f)),
          wide_(NeedsWideHistory(table)),
          table_(std::move(table)) {}

protected:
    void DecodeBlocks(const uint8_t* source, uint8_t* destination, uint32_t blocks) override {
        if (channels_ == 1) {
            DecodeBlocksOf<1>(source, destination, blocks);
        } else {
            DecodeBlocksOf<2>(source, destination, blocks);
        }
    }

private:
    struct Channel {
        Coefficients coef;
        int32_t delta;
        int32_t sample1;
        int32_t sample2;
    };

    // Samples are 16-bit, so s1 * c1 + s2 * c2 stays within 32 bits unless
    // |c1| + |c2| reaches 65536 (only a pair of -32768s does); the standard
    // coefficients are far below. 32-bit products are then exact and cheaper
    // than 64-bit ones on this processor.
    static bool NeedsWideHistory(const std::vector<Coefficients>& table) {
        for (const Coefficients& c : table) {
            const int32_t first = c.first < 0 ? -c.first : c.first;
            const int32_t second = c.second < 0 ? -c.second : c.second;
            if (first + second >= 65536) return true;
        }
        return false;
    }

    template <uint32_t Channels>
    void DecodeBlocksOf(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
        const uint32_t decoded = samplesPerBlock_ * Channels * 2;
        for (uint32_t b = 0; b < blocks; ++b) {
            if (wide_) {
                DecodeBlock<Channels, int64_t>(source + b * blockAlign_, destination + b * decoded);
            } else {
                DecodeBlock<Channels, int32_t>(source + b * blockAlign_, destination + b * decoded);
            }
        }
    }

    // The channel count is a constant, so that each channel's state can live
    // in registers rather than in memory that every output store might change.
    template <uint32_t Channels, typename History>
    void DecodeBlock(const uint8_t* block, uint8_t* out) {
        Channel state[Channels];
        constexpr uint32_t ch = Channels;
        for (uint32_t c = 0; c < ch; ++c) {
            uint32_t predictor = block[c];
            // An index past the table decodes with the first pair, as the
            // reference decoders do.
            if (predictor >= table_.size()) predictor = 0;
            state[c].coef = table_[predictor];
            state[c].delta = LoadS16(block + ch + 2 * c);
            state[c].sample1 = LoadS16(block + 3 * ch + 2 * c);
            state[c].sample2 = LoadS16(block + 5 * ch + 2 * c);
        }
        // The older history sample is the block's first output sample.
        for (uint32_t c = 0; c < ch; ++c) StoreS16(out + 2 * c, state[c].sample2);
        for (uint32_t c = 0; c < ch; ++c) StoreS16(out + 2 * (ch + c), state[c].sample1);
        out += 4 * ch;

        // Each byte holds two codes, high nibble first: both for the one
        // channel of a mono block, one per channel of a stereo block.
        Channel first = state[0];
        Channel second = state[ch - 1];
        const uint8_t* codes = block + kHeaderBytesPerChannel * ch;
        const uint32_t bytes = (samplesPerBlock_ - 2) * ch / 2;
        for (uint32_t j = 0; j < bytes; ++j, out += 4) {
            if constexpr (Channels == 1) {
                const int32_t a = Step<History>(first, codes[j] >> 4);
                StoreS16(out, a);
                StoreS16(out + 2, Step<History>(first, codes[j] & 0x0F));
            } else {
                StoreS16(out, Step<History>(first, codes[j] >> 4));
                StoreS16(out + 2, Step<History>(second, codes[j] & 0x0F));
            }
        }
    }

    template <typename History>
    static int32_t Step(Channel& s, uint32_t code) {
        const History history = History(s.sample1) * s.coef.first + History(s.sample2) * s.coef.second;
        const int32_t predicted = int32_t(history >> 8);
        int32_t signedCode = int32_t(code) - ((code & 8) << 1);
        int32_t sample = Clamp16(predicted + signedCode * s.delta);
        // The step is a 16-bit quantity: it wraps there before the floor of
        // 16 applies, so damaged blocks decode as the reference does.
        int32_t delta = int16_t((kAdaptation[code] * s.delta) >> 8);
        s.delta = delta < 16 ? 16 : delta;
        s.sample2 = s.sample1;
        s.sample1 = sample;
        return sample;
    }

    uint32_t channels_;
    uint32_t blockAlign_;
    uint32_t samplesPerBlock_;
    bool wide_;
    std::vector<Coefficients> table_;
};

std::unique_ptr<CodecDriver> OpenMsAdpcm(const WAVEFORMATEX& f) {
    uint32_t count = ExtensionU16(f, 2);
    if (count > kMaxCoefficients) count = kMaxCoefficients;
    std::vector<Coefficients> table;
    try {
        table.reserve(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const uint8_t* p = ExtensionBytes(f) + kCoefficientOffset;
    for (uint32_t i = 0; i < count; ++i, p += 4) table.push_back({LoadS16(p), LoadS16(p + 2)});
    return std::unique_ptr<CodecDriver>(new (std::nothrow) MsAdpcmDriver(f, std::move(table)));
}

}  // namespace

const CodecEntry kMsAdpcmCodec = {WAVE_FORMAT_ADPCM, CheckMsAdpcm, OpenMsAdpcm};

}  // namespace acm
