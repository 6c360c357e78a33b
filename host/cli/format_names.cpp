/*
 * Turns the fields of a parsed WAVE header into the words that reports and refusals print. One
 * table of format tags backs both the codec names and the compressed test, and the encoding text
 * and file description are built on those. The layout functions name speakers: ModuleLayoutMask
 * decides whether the channel mask governs the order, and PresentedLayout picks between that
 * order, the file's own layout and the bare channel count.
 */
#include "format_names.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "speakers.h"

namespace wavhost {
namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

struct Codec {
    uint16_t tag;
    const char* name;
    bool compressed;
};

constexpr Codec kCodecs[] = {
    {0x0001, "PCM", false},         {0x0002, "MS ADPCM", true},
    {0x0003, "IEEE float", false},  {0x0006, "A-law", true},
    {0x0007, "mu-law", true},       {0x0011, "IMA ADPCM", true},
    {0x0031, "GSM 6.10", true},     {0x0050, "MPEG layer 1/2", true},
    {0x0055, "MPEG layer 3", true}, {0xFFFE, "WAVE_FORMAT_EXTENSIBLE", false},
};

const Codec* FindCodec(uint16_t tag) {
    for (const Codec& codec : kCodecs) {
        if (codec.tag == tag) return &codec;
    }
    return nullptr;
}

// Only PCM and float get the bit depth in front: tag 0x0001 at 24 bits gives "24-bit PCM", while
// 0x0055 gives "MPEG layer 3" whatever bits holds.
std::string Sampled(uint16_t tag, uint16_t bits) {
    if (tag == kTagPcm || tag == kTagFloat) return std::to_string(bits) + "-bit " + CodecName(tag);
    return CodecName(tag);
}

}  // namespace

std::string CodecName(uint16_t tag) {
    if (const Codec* codec = FindCodec(tag)) return codec->name;
    char text[32];
    // Four hex digits hold any 16-bit tag, so the text is 17 characters and fits the buffer.
    std::snprintf(text, sizeof text, "format tag 0x%04X", tag);
    return text;
}

bool IsCompressedTag(uint16_t tag) {
    const Codec* codec = FindCodec(tag);
    return codec != nullptr && codec->compressed;
}

std::string EncodingText(const WaveFormat& format) {
    if (format.tag != kTagExtensible) return Sampled(format.tag, format.bitsPerSample);
    if (!format.extensible) return "WAVE_FORMAT_EXTENSIBLE with a fmt chunk too short for its sub-format";
    // A sub-format without an entry in the table is shown as its whole GUID.
    if (format.subTag == 0 || FindCodec(format.subTag) == nullptr) {
        return "WAVE_FORMAT_EXTENSIBLE with sub-format " + GuidText(format.subFormat);
    }
    return "WAVE_FORMAT_EXTENSIBLE, " + Sampled(format.subTag, format.bitsPerSample);
}

std::string FileDescription(const std::string& path, const std::optional<RiffFile>& riff,
                            const std::optional<WaveFormat>& format) {
    if (!riff) return ContainerKind(path);
    std::string container;
    if (riff->container == "RF64") container = "an RF64 file";
    if (riff->container == "BW64") container = "a BW64 file";
    if (riff->form != "WAVE") return "a RIFF file of form '" + riff->form + "'";
    if (!format) return (container.empty() ? "a WAVE file" : container) + " without a readable fmt chunk";
    const uint16_t tag = format->EffectiveTag();
    std::string encoding = EncodingText(*format);
    if (IsCompressedTag(tag)) encoding += " in WAV, decoded to 16-bit";
    return container.empty() ? encoding : container + ", " + encoding;
}

std::string FileLayout(const WaveFormat& format) {
    if (format.channelMask != 0) return SpeakerList(format.channelMask, format.channels);
    if (format.channels == 1) return "mono";
    if (format.channels == 2) return "FL FR";
    return "no channel mask";
}

// Mask 0x60F has side bits and no back bits, so it gives SL SR; 0x3F, or a mask with both pairs,
// gives BL BR.
const char* ModuleSixChannelLayout(uint32_t mask) {
    constexpr uint32_t kBackPair = 0x30, kSidePair = 0x600;
    return (mask & kBackPair) == 0 && (mask & kSidePair) != 0 ? "FL FR SL SR FC LFE" : "FL FR BL BR FC LFE";
}

std::string PresentedLayout(uint32_t channels, const std::optional<WaveFormat>& format, bool split) {
    // A split stereo file falls through to the tests below, where its single stream reads "mono".
    if (split && channels == 1 && format && format->channels > 2) return "one mono stream";
    // Must precede the count test, which a six-channel file also passes and which would give the
    // file's order instead of the module's.
    if (ModuleUsesMaskLayout(format) && channels == 6)
        return ModuleSixChannelLayout(ModuleLayoutMask(*format));
    if (format && channels == format->channels) return FileLayout(*format);
    if (channels == 1) return "mono";
    if (channels == 2) return "FL FR";
    return "";
}

std::vector<std::string> LayoutWords(const std::string& layout) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < layout.size();) {
        // The clamp to size() ends the loop after the last word; npos + 1 would wrap at back to 0.
        const std::size_t end = std::min(layout.find(' ', at), layout.size());
        if (end > at) words.push_back(layout.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

uint32_t ModuleLayoutMask(const WaveFormat& format) {
    if (format.tag != kTagExtensible || !format.extensible || format.channels <= 1) return 0;
    const uint32_t mask = format.channelMask;
    // A mask that names none of the six speakers, or fewer speakers than the
    // file has channels, leaves the channels in their stored order.
    if ((mask & 0x3F) == 0 || uint32_t(std::popcount(mask & 0x3FFFF)) < format.channels) return 0;
    // Six channels with mask 0x60F pass both tests and get the mask back; stereo with mask 0x3,
    // the front pair alone, passes them too but gives 0.
    return mask > 3 ? mask : 0;
}

bool ModuleUsesMaskLayout(const std::optional<WaveFormat>& format) {
    return format && ModuleLayoutMask(*format) != 0;
}

}  // namespace wavhost
