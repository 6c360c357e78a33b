#include "audio/channel_map.h"

#include <algorithm>
#include <bit>

namespace wave_module {

ChannelMap DirectChannels(uint32_t sources, uint32_t outputs) {
    ChannelMap map(outputs, -1);
    for (uint32_t c = 0; c < std::min(sources, outputs); ++c) map[c] = int32_t(c);
    return map;
}

ChannelMap SpeakerChannels(uint32_t mask, uint32_t sources, uint32_t outputs) {
    ChannelMap map(outputs, -1);
    if (mask == 0) {
        for (uint32_t c = 0; c < outputs; ++c) map[c] = int32_t(c);
        return map;
    }
    auto assign = [&](uint32_t entry, uint32_t source) {
        if (entry < outputs) map[entry] = int32_t(source);
    };
    uint32_t next = 0;
    if (mask & 0x1) assign(0, next++);
    // A WAVE file interleaves the speakers in bit order, so each speaker's
    // source is its rank among the set bits.
    struct Speaker {
        uint32_t bit;
        uint32_t entry;
    };
    static constexpr Speaker kSpeakers[] = {{0x2, 1}, {0x4, 4}, {0x8, 5}, {0x10, 2}, {0x20, 3}};
    for (const Speaker& speaker : kSpeakers) {
        if ((mask & speaker.bit) && next < sources) assign(speaker.entry, next++);
    }
    // A 5.1 layout with side instead of back speakers (0x60F, the common
    // one) would otherwise lose its surround pair: the sides take the back
    // outputs when the file has no back speakers.
    constexpr uint32_t kBackPair = 0x30, kSideLeft = 0x200, kSideRight = 0x400;
    if ((mask & kBackPair) == 0) {
        for (const Speaker& side : {Speaker{kSideLeft, 2}, Speaker{kSideRight, 3}}) {
            const auto rank = static_cast<uint32_t>(std::popcount(mask & (side.bit - 1)));
            if ((mask & side.bit) && rank < sources) assign(side.entry, rank);
        }
    }
    return map;
}

}  // namespace wave_module
