/*
 * Holds one ACM decoding stream open across block conversions and tracks in nextBlock_ which block
 * may continue from the codec's state; opening and closing both forget it.
 */
#include "audio/codec_stream.h"

namespace wave_module {
namespace {

constexpr uint32_t kFormatHeaderBytes = 18;  // WAVEFORMATEX up to its extension

}  // namespace

CodecResult CodecStream::Open(const StoredFormat& format) {
    if (open_) return CodecResult{MMSYSERR_NOERROR};
    // The codec manager reads 18 + cbSize bytes of the format; they must lie
    // inside the stored body.
    const auto* codecFormat = reinterpret_cast<const WAVEFORMATEX*>(format.codecFormat);
    // Bytes 16 and 17 are cbSize, low byte first: 0x20, 0x00 gives 18 + 32 = 50 bytes.
    if (kFormatHeaderBytes + uint32_t(format.codecFormat[16] | (format.codecFormat[17] << 8)) >
        kSourceFormatCapacity) {
        return CodecResult{MMSYSERR_INVALPARAM};
    }
    HACMSTREAM stream = nullptr;
    const MMRESULT result = acmStreamOpen(&stream, nullptr, codecFormat, &format.decodeFormat, nullptr, 0, 0,
                                          ACM_STREAMOPENF_NONREALTIME);
    // Members are still untouched here, so a later Open tries again.
    if (result != MMSYSERR_NOERROR) return CodecResult{result};
    stream_ = stream;
    open_ = true;
    nextBlock_ = -1;
    return CodecResult{MMSYSERR_NOERROR};
}

void CodecStream::Close() {
    if (!open_) return;
    acmStreamClose(stream_, 0);
    stream_ = nullptr;
    open_ = false;
    nextBlock_ = -1;
}

bool CodecStream::TakeContinuation(int32_t index) {
    const bool continues = nextBlock_ == index;
    // Cleared even on a match: after ConvertedBlock(4), asking for 5 yields true once, then false
    // until another block is reported.
    nextBlock_ = -1;
    return continues;
}

}  // namespace wave_module
