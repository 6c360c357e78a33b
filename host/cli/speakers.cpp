/*
 * Turns the set bits of a WAVE channel mask into short speaker names, lowest bit first.
 */
#include "speakers.h"

namespace wavhost {
namespace {

constexpr const char* kNames[kSpeakerBits] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                              "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

}  // namespace

const char* SpeakerName(int bit) { return bit >= 0 && bit < kSpeakerBits ? kNames[bit] : nullptr; }

std::string SpeakerList(uint32_t mask, uint32_t channels) {
    std::string list;
    uint32_t named = 0;
    // Stops once each channel has a speaker: mask 0x7 with two channels gives "FL FR".
    for (int bit = 0; bit < 32 && named < channels; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        const char* name = SpeakerName(bit);
        list += (list.empty() ? "" : " ") + std::string(name != nullptr ? name : "?");
        ++named;
    }
    // Mask 0x3 with three channels gives "FL FR -".
    for (; named < channels; ++named) list += list.empty() ? "-" : " -";
    return list;
}

}  // namespace wavhost
