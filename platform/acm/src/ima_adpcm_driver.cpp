// IMA ADPCM in its WAVE layout (tag 0x11): per channel a 4-byte header (first
// sample, step index, reserved byte), then 4-byte words of eight 4-bit codes,
// low nibble first, one word per channel in turn.
#include <new>

#include "block_codec_driver.h"
#include "format_bytes.h"

namespace acm {
namespace {

constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kHeaderBytesPerChannel = 4;
constexpr uint32_t kWordBytes = 4;
constexpr int32_t kMaxStepIndex = 88;

constexpr int32_t kIndexChange[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int32_t kStep[kMaxStepIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// For every step index and code: the signed difference that the code adds
// to the sample, and the step index that follows, so that a sample costs two
// table reads and no branch on the code's bits. The difference is the
// bit-by-bit sum, not (2c+1)*step/8: the two round differently.
struct StepTables {
    int32_t diff[kMaxStepIndex + 1][16];
    uint8_t next[kMaxStepIndex + 1][16];
};

constexpr StepTables MakeStepTables() {
    StepTables t{};
    for (int32_t index = 0; index <= kMaxStepIndex; ++index) {
        const int32_t step = kStep[index];
        for (uint32_t code = 0; code < 16; ++code) {
            int32_t diff = step >> 3;
            if (code & 4) diff += step;
            if (code & 2) diff += step >> 1;
            if (code & 1) diff += step >> 2;
            t.diff[index][code] = (code & 8) ? -diff : diff;
            const int32_t next = index + kIndexChange[code];
            t.next[index][code] = uint8_t(next < 0 ? 0 : (next > kMaxStepIndex ? kMaxStepIndex : next));
        }
    }
    return t;
}

constexpr StepTables kStepTables = MakeStepTables();

uint32_t SamplesPerBlock(const WAVEFORMATEX& f) {
    return (f.nBlockAlign - kHeaderBytesPerChannel * f.nChannels) * 2 / f.nChannels + 1;
}

MMRESULT CheckImaAdpcm(const WAVEFORMATEX& f) {
    if (f.nChannels == 0 || f.nChannels > kMaxChannels) return ACMERR_NOTPOSSIBLE;
    if (f.nSamplesPerSec == 0 || f.wBitsPerSample != 4) return ACMERR_NOTPOSSIBLE;
    uint32_t group = kWordBytes * f.nChannels;
    // A header per channel, then whole rounds of one word per channel.
    if (f.nBlockAlign < group || f.nBlockAlign % group != 0) return ACMERR_NOTPOSSIBLE;
    if (ExtensionU16(f, 0) != SamplesPerBlock(f)) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

class ImaAdpcmDriver final : public BlockCodecDriver {
public:
    explicit ImaAdpcmDriver(const WAVEFORMATEX& f)
        : BlockCodecDriver(f.nBlockAlign, SamplesPerBlock(f) * f.nChannels * 2),
          channels_(f.nChannels),
          blockAlign_(f.nBlockAlign),
          samplesPerBlock_(SamplesPerBlock(f)) {}

protected:
    void DecodeBlocks(const uint8_t* source, uint8_t* destination, uint32_t blocks) override {
        const uint32_t decoded = samplesPerBlock_ * channels_ * 2;
        for (uint32_t b = 0; b < blocks; ++b) {
            if (channels_ == 1) {
                DecodeBlock<1>(source + b * blockAlign_, destination + b * decoded);
            } else {
                DecodeBlock<2>(source + b * blockAlign_, destination + b * decoded);
            }
        }
    }

private:
    struct Channel {
        int32_t sample;
        int32_t index;
    };

    // The channels are decoded round by round, so that their independent
    // chains of samples overlap in the processor.
    template <uint32_t Channels>
    void DecodeBlock(const uint8_t* block, uint8_t* out) const {
        constexpr uint32_t kFrameBytes = 2 * Channels;
        Channel state[Channels];
        for (uint32_t c = 0; c < Channels; ++c) {
            const uint8_t* header = block + kHeaderBytesPerChannel * c;
            // Out-of-range indices are clamped, as the reference decoders do.
            state[c] = Channel{LoadS16(header), header[2] > kMaxStepIndex ? kMaxStepIndex : header[2]};
            StoreS16(out + 2 * c, state[c].sample);
        }
        // The format fixes samplesPerBlock to whole rounds of eight codes
        // per channel: one 4-byte word each, low nibble first.
        const uint8_t* word = block + kHeaderBytesPerChannel * Channels;
        uint8_t* frames = out + kFrameBytes;
        const uint32_t rounds = (samplesPerBlock_ - 1) / 8;
        for (uint32_t r = 0; r < rounds; ++r, frames += 8 * kFrameBytes) {
            for (uint32_t c = 0; c < Channels; ++c, word += kWordBytes) {
                uint8_t* o = frames + 2 * c;
                for (uint32_t k = 0; k < kWordBytes; ++k, o += 2 * kFrameBytes) {
                    StoreS16(o, Step(state[c], word[k] & 0x0F));
                    StoreS16(o + kFrameBytes, Step(state[c], word[k] >> 4));
                }
            }
        }
    }

    static int32_t Step(Channel& s, uint32_t code) {
        s.sample = Clamp16(s.sample + kStepTables.diff[s.index][code]);
        s.index = kStepTables.next[s.index][code];
        return s.sample;
    }

    uint32_t channels_;
    uint32_t blockAlign_;
    uint32_t samplesPerBlock_;
};

std::unique_ptr<CodecDriver> OpenImaAdpcm(const WAVEFORMATEX& f) {
    return std::unique_ptr<CodecDriver>(new (std::nothrow) ImaAdpcmDriver(f));
}

}  // namespace

const CodecEntry kImaAdpcmCodec = {WAVE_FORMAT_IMA_ADPCM, CheckImaAdpcm, OpenImaAdpcm};

}  // namespace acm
