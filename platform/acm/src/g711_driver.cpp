// G.711 A-law (tag 6) and mu-law (tag 7): one byte per sample, expanded to
// 16-bit linear through the standard segment tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "block_codec_driver.h"
#include "fault_gate.h"
#include "format_bytes.h"

namespace acm {
namespace {

// Every channel count decodes alike: each byte stands alone.
constexpr uint32_t kMaxChannels = 8;

int16_t ExpandAlaw(uint8_t code) {
    int32_t a = code ^ 0x55;
    int32_t magnitude = (a & 0x0F) << 4;
    int32_t segment = (a & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return int16_t((a & 0x80) ? magnitude : -magnitude);
}

int16_t ExpandMulaw(uint8_t code) {
    int32_t u = ~code & 0xFF;
    // 0x84 is the bias that mu-law adds before its logarithmic segments.
    int32_t magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return int16_t((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

using Table = std::array<int16_t, 256>;

template <int16_t (*Expand)(uint8_t)>
const Table& TableOf() {
    static const Table table = [] {
        Table t{};
        for (uint32_t i = 0; i < 256; ++i) t[i] = Expand(uint8_t(i));
        return t;
    }();
    return table;
}

// Two codes at once, for a little-endian host: entry (second << 8 | first),
// the two source bytes as one 16-bit load reads them, holds both samples as
// the 16-bit load's counterpart stores them. One load and one store then
// expand two samples, where a table of single samples needs a load each and
// a gathering of eight before their store (at about three instructions a
// sample, this table's expansion was two thirds of a whole import's time).
// 256 KiB, built in place on first use; real audio touches a small part.
struct PairTable {
    explicit PairTable(const Table& single) {
        for (uint32_t i = 0; i < 65536; ++i)
            pairs[i] = uint32_t(uint16_t(single[i & 0xFF])) | uint32_t(uint16_t(single[i >> 8])) << 16;
    }
    uint32_t pairs[65536];
};

template <int16_t (*Expand)(uint8_t)>
const PairTable& PairTableOf() {
    static const PairTable table(TableOf<Expand>());
    return table;
}

#if defined(__SSE2__)
// The samples of eight codes (four pairs) as one vector, for one 16-byte
// store in place of four 4-byte ones: with a store a pair, the loop's time
// went to its stores and its own count, and it ran about 1.25x slower.
inline __m128i FourPairs(const uint32_t* pairs, const uint8_t* codes) {
    uint32_t first, second;
    std::memcpy(&first, codes, sizeof first);
    std::memcpy(&second, codes + 4, sizeof second);
    const auto pair = [pairs](uint32_t index) { return _mm_cvtsi32_si128(int(pairs[index])); };
    const __m128i low = _mm_unpacklo_epi32(pair(first & 0xFFFF), pair(first >> 16));
    const __m128i high = _mm_unpacklo_epi32(pair(second & 0xFFFF), pair(second >> 16));
    return _mm_unpacklo_epi64(low, high);
}
#endif

MMRESULT CheckG711(const WAVEFORMATEX& f) {
    if (f.nChannels == 0 || f.nChannels > kMaxChannels) return ACMERR_NOTPOSSIBLE;
    if (f.nSamplesPerSec == 0 || f.wBitsPerSample != 8) return ACMERR_NOTPOSSIBLE;
    if (f.nBlockAlign != f.nChannels) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

class G711Driver final : public BlockCodecDriver {
public:
    G711Driver(const WAVEFORMATEX& f, const Table& table, const PairTable& pairs)
        : BlockCodecDriver(f.nBlockAlign, 2u * f.nBlockAlign), table_(table), pairs_(pairs) {}

    // The test hook's sample-by-sample shape (AnswerPartBlocks).
    uint32_t SourceBytesFor(uint32_t decodedBytes) const override {
        if (!PartBlocks()) return BlockCodecDriver::SourceBytesFor(decodedBytes);
        return decodedBytes / 2;
    }
    Conversion Decode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                      uint32_t destinationCapacity) override {
        if (!PartBlocks())
            return BlockCodecDriver::Decode(source, sourceLength, destination, destinationCapacity);
        const uint32_t samples = std::min(sourceLength, destinationCapacity / 2);
        for (uint32_t i = 0; i < samples; ++i) StoreS16(destination + 2 * i, table_[source[i]]);
        return {samples, 2 * samples};
    }

protected:
    void DecodeBlocks(const uint8_t* source, uint8_t* destination, uint32_t blocks) override {
        const uint32_t samples = blocks * MinimumSourceBytes();
        uint32_t i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            const uint32_t* pairs = pairs_.pairs;
#if defined(__SSE2__)
            for (; i + 16 <= samples; i += 16) {
                auto* out = reinterpret_cast<__m128i*>(destination + 2 * i);
                _mm_storeu_si128(out, FourPairs(pairs, source + i));
                _mm_storeu_si128(out + 1, FourPairs(pairs, source + i + 8));
            }
#endif
            for (; i + 2 <= samples; i += 2) {
                uint16_t codes;
                std::memcpy(&codes, source + i, sizeof codes);
                std::memcpy(destination + 2 * i, &pairs[codes], sizeof(uint32_t));
            }
        }
        for (; i < samples; ++i) StoreS16(destination + 2 * i, table_[source[i]]);
    }

private:
    static bool PartBlocks() { return partBlockAnswers.load(std::memory_order_relaxed); }

    const Table& table_;
    const PairTable& pairs_;
};

std::unique_ptr<CodecDriver> OpenAlaw(const WAVEFORMATEX& f) {
    return std::unique_ptr<CodecDriver>(new (std::nothrow)
                                            G711Driver(f, TableOf<ExpandAlaw>(), PairTableOf<ExpandAlaw>()));
}

std::unique_ptr<CodecDriver> OpenMulaw(const WAVEFORMATEX& f) {
    return std::unique_ptr<CodecDriver>(
        new (std::nothrow) G711Driver(f, TableOf<ExpandMulaw>(), PairTableOf<ExpandMulaw>()));
}

}  // namespace

const CodecEntry kAlawCodec = {WAVE_FORMAT_ALAW, CheckG711, OpenAlaw};
const CodecEntry kMulawCodec = {WAVE_FORMAT_MULAW, CheckG711, OpenMulaw};

}  // namespace acm
