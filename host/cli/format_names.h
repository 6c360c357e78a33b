// Names for what a WAVE file holds: its format tag, its sample encoding,
// and in words what the file is when the module refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "riff_walk.h"

namespace wavhost {

// "PCM", "IEEE float", "IMA ADPCM", "MPEG layer 3", ...; "format tag 0x0161"
// for a tag without a name here.
std::string CodecName(uint16_t tag);

// Compressed formats, which the module decodes to 16-bit.
bool IsCompressedTag(uint16_t tag);

// The encoding in full: "16-bit PCM", "32-bit IEEE float", "IMA ADPCM",
// "WAVE_FORMAT_EXTENSIBLE, 24-bit PCM", "WAVE_FORMAT_EXTENSIBLE with
// sub-format 6DBA3190-...".
std::string EncodingText(const WaveFormat& format);

// What the file is, for messages that refuse it: "an RF64 file, 16-bit
// PCM", "MPEG layer 3 in WAV, decoded to 16-bit", "a Wave64 file".
std::string FileDescription(const std::string& path, const std::optional<RiffFile>& riff,
                            const std::optional<WaveFormat>& format);

// The speakers of the file's own channels ("FL FR FC LFE BL BR", "mono",
// "FL FR"), or "no channel mask" for more than two channels without one.
std::string FileLayout(const WaveFormat& format);

// The module lays channels out from the mask, as six channels FL FR BL BR
// FC LFE, for an extensible file of more than one channel whose mask names
// more than the front pair, one of the six and a speaker for every channel.
// The mask it lays them out by; 0 where they come in stored order.
uint32_t ModuleLayoutMask(const WaveFormat& format);
bool ModuleUsesMaskLayout(const std::optional<WaveFormat>& format);
// The speakers of the module's six outputs for a file laid out by mask: the
// side pair takes the back outputs where the mask has no back pair, so
// those outputs carry SL SR there.
const char* ModuleSixChannelLayout(uint32_t mask);

// The speakers of the channels the module presents ("FL FR BL BR FC LFE"),
// "one mono stream" for one stream of a split file, "" when unknown.
std::string PresentedLayout(uint32_t channels, const std::optional<WaveFormat>& format, bool split);

// The words of a layout, one a channel where it names each: {"FL", "FR"}.
std::vector<std::string> LayoutWords(const std::string& layout);

}  // namespace wavhost
