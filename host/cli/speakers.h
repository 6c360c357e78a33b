// The speaker positions of a WAVE channel mask, bit 0 first.
#pragma once

#include <cstdint>
#include <string>

namespace wavhost {

// Bits of the mask that name a speaker.
inline constexpr int kSpeakerBits = 18;

// "FL", "FR", "FC", "LFE", ... for bit 0 to 17; null past them.
const char* SpeakerName(int bit);

// The speakers of a mask for a file of channels channels, in channel order
// ("FL FR FC LFE BL BR"); channels beyond the mask's speakers show as "-".
std::string SpeakerList(uint32_t mask, uint32_t channels);

// The common name of a mask's layout ("5.1(side)", "7.1", "quad"); null for
// a mask without one.
const char* LayoutName(uint32_t mask);

}  // namespace wavhost
