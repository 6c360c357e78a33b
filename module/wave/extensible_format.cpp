#include "wave/extensible_format.h"

#include <bit>
#include <cstring>

#include "acm/acm.h"
#include "base/little_endian.h"
#include "wave/uncompressed_format.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

// Sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE, in file byte order.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kSubtypeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The speaker positions a channel mask can name (bits 0 to 17).
constexpr uint32_t kSpeakerBits = 0x3FFFF;
// Bytes of the WAVE_FORMAT_EXTENSIBLE part of the extension: valid bits,
// channel mask and sub-format. A codec's own extension follows them.
constexpr uint32_t kExtensibleBytes = 22;

// The channel layout of an extensible file: the outputs it asks for and the
// mask the handler lays them out by (0: the channels in their stored order).
struct Layout {
    uint32_t mask;
    uint32_t outputs;
};

Layout ExtensibleLayout(StoredFormat& s, const FormatHeader& f) {
    uint32_t mask = FormatU32(s, kFmtChannelMask);
    // A mask that names none of FL FR FC LFE BL BR (a lone pair of side or
    // height speakers, say) would leave the front outputs silent, and one
    // that names fewer speakers than the file has channels would silence the
    // channels it leaves out: such channels are taken in their stored order.
    if ((mask & 0x3F) == 0) mask = 0;
    if (uint32_t(std::popcount(mask & kSpeakerBits)) < f.channels) mask = 0;
    uint32_t outputs = f.channels;
    if (f.channels == 1) {
        mask = 0;
        std::memset(s.sourceFormat + kFmtChannelMask, 0, 4);
    } else if (mask > 3) {
        outputs = kMaxOutputChannels;
    }
    return {mask, outputs};
}

void ApplyLayout(const Layout& layout, uint32_t channels, StreamDescription& audio) {
    SetChannels(audio, channels, layout.outputs);
    audio.byMask = true;
    audio.channelMask = layout.mask;
}

// The sub-format of a codec: the tag in the GUID's first two bytes, the rest
// of it the standard base that PCM and float use too. 0 for any other GUID.
uint16_t CodecSubFormat(const StoredFormat& s) {
    const uint8_t* subFormat = s.sourceFormat + kFmtSubFormat;
    if (std::memcmp(subFormat + 2, kSubtypePcm + 2, 14) != 0) return 0;
    return LoadU16(subFormat);
}

// The plain format of the codec an extensible file names: the same header
// under the codec's tag, and the codec's own extension that follows the
// extensible part. False when the stored extension holds no extensible part.
bool BuildCodecFormat(StoredFormat& s, uint16_t tag, FormatHeader* plain) {
    if (s.fmtSize < kFmtExtension || FormatU16(s, kFmtCbSize) < kExtensibleBytes) return false;
    const uint32_t codecExtension = FormatU16(s, kFmtCbSize) - kExtensibleBytes;
    std::memset(s.codecFormat, 0, sizeof s.codecFormat);
    std::memcpy(s.codecFormat, s.sourceFormat, kFmtExtension);
    std::memcpy(s.codecFormat + kFmtExtension, s.sourceFormat + kFmtExtension + kExtensibleBytes,
                codecExtension);
    StoreU16(s.codecFormat + kFmtTag, tag);
    StoreU16(s.codecFormat + kFmtCbSize, uint16_t(codecExtension));
    *plain = ReadFormat(s);
    plain->tag = tag;
    plain->cbSize = uint16_t(codecExtension);
    return true;
}

}  // namespace

DescribeOutcome DescribeExtensible(StoredFormat& s, const FormatHeader& f, const DataFacts& data,
                                   StreamDescription& audio, SampleReport& report) {
    if (!ExtensionFits(s, f)) return wave_import::resUnsupportedFormat;
    const Layout layout = ExtensibleLayout(s, f);

    const uint8_t* subFormat = s.sourceFormat + kFmtSubFormat;
    const bool isFloat = std::memcmp(subFormat, kSubtypeFloat, 16) == 0;
    const bool isPcm = std::memcmp(subFormat, kSubtypePcm, 16) == 0;
    if (!isFloat && !isPcm) {
        // A codec under the extensible header is decoded as its plain tag
        // would be, and its channels laid out by the mask like PCM's.
        const uint16_t tag = CodecSubFormat(s);
        FormatHeader plain;
        if (tag == 0 || tag == WAVE_FORMAT_EXTENSIBLE || !BuildCodecFormat(s, tag, &plain)) {
            return wave_import::resUnsupportedFormat;
        }
        if (const DescribeOutcome r = DescribeCompressed(s, plain, data, audio, report); !r.ok()) return r;
        ApplyLayout(layout, f.channels, audio);
        return wave_import::resOk;
    }
    if (f.bits == 0) {
        report.unconvertible = true;
        return wave_import::resUnsupportedFormat;
    }
    ApplyLayout(layout, f.channels, audio);
    SetUncompressedLength(audio, data.presentBytes, report);
    return SelectSampleType(isFloat ? Stored::kFloat : Stored::kInteger, audio, report);
}

}  // namespace wave_module
