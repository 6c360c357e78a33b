/*
 * Turns channel masks into text by table lookup. A whole mask is matched against known layouts, a
 * single bit indexes the speaker names, and the list for a file is built by asking for the name of
 * each set bit, lowest first.
 */
#include "speakers.h"

namespace wavhost {
namespace {

// Indexed by bit number, so the order must stay that of the mask bits.
constexpr const char* kNames[kSpeakerBits] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                              "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

struct NamedLayout {
    uint32_t mask;
    const char* name;
};

// The names the common tools give these layouts: "(side)" and "(back)"
// tell apart the layouts whose surround pair stands at the sides (SL SR)
// or behind (BL BR).
constexpr NamedLayout kLayouts[] = {
    {0x4, "mono"},        {0x3, "stereo"},      {0xB, "2.1"},
    {0x7, "3.0"},         {0x103, "3.0(back)"}, {0xF, "3.1"},
    {0x107, "4.0"},       {0x33, "quad"},       {0x603, "quad(side)"},
    {0x10F, "4.1"},       {0x607, "5.0(side)"}, {0x37, "5.0"},
    {0x60F, "5.1(side)"}, {0x3F, "5.1"},        {0x707, "6.0"},
    {0x70F, "6.1"},       {0x13F, "6.1(back)"}, {0x637, "7.0"},
    {0x63F, "7.1"},       {0xFF, "7.1(wide)"},  {0x6CF, "7.1(wide-side)"},
};

}  // namespace

const char* LayoutName(uint32_t mask) {
    // Only an exact match counts: 0x3F is "5.1", while 0x60F, with SL SR instead of BL BR, is
    // "5.1(side)".
    for (const NamedLayout& layout : kLayouts) {
        if (layout.mask == mask) return layout.name;
    }
    return nullptr;
}

const char* SpeakerName(int bit) { return bit >= 0 && bit < kSpeakerBits ? kNames[bit] : nullptr; }

std::string SpeakerList(uint32_t mask, uint32_t channels) {
    std::string list;
    uint32_t named = 0;
    // Runs over all 32 bits so that a set bit past the named ones still takes its channel, as "?".
    // Mask 0x3 gives "FL FR - -" for four channels and just "FL" for one.
    for (int bit = 0; bit < 32 && named < channels; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        const char* name = SpeakerName(bit);
        list += (list.empty() ? "" : " ") + std::string(name != nullptr ? name : "?");
        ++named;
    }
    for (; named < channels; ++named) list += list.empty() ? "-" : " -";
    return list;
}

}  // namespace wavhost
