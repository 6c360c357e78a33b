// The drivers by format tag.
#include "codec_driver.h"

namespace acm {

const CodecEntry* FindCodec(uint16_t formatTag) {
    // Tags are compared one by one in table order, so a driver is found only once its entry is
    // listed here.
    static const CodecEntry* const kCodecs[] = {
        &kMsAdpcmCodec, &kImaAdpcmCodec, &kAlawCodec,       &kMulawCodec,
        &kGsm610Codec,  &kMpegCodec,     &kMpegLayer3Codec,
    };
    for (const CodecEntry* codec : kCodecs) {
        if (codec->formatTag == formatTag) return codec;
    }
    return nullptr;
}

}  // namespace acm
