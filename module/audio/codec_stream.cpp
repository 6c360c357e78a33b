/*
 * Holds one codec manager stream open across decoding steps, with a one-shot note of which block
 * the codec's state may continue into.
 */
#include "audio/codec_stream.h"

#include "base/little_endian.h"
#include "wave/format_header.h"

namespace wave_module {
CodecResult CodecStream::Open(const StoredFormat& format) {
    if (open_) return CodecResult{MMSYSERR_NOERROR};
    // The codec manager reads the header and cbSize bytes after it; they must
    // lie inside the stored body.
    const auto* codecFormat = reinterpret_cast<const WAVEFORMATEX*>(format.codecFormat);
    if (kFmtExtension + uint32_t(LoadU16(format.codecFormat + kFmtCbSize)) > kSourceFormatCapacity) {
        return CodecResult{MMSYSERR_INVALPARAM};
    }
    HACMSTREAM stream = nullptr;
    // Without a callback each conversion finishes before its call returns; the non-realtime flag
    // admits codecs too slow for live playback.
    const MMRESULT result = acmStreamOpen(&stream, nullptr, codecFormat, &format.decodeFormat, nullptr, 0, 0,
                                          ACM_STREAMOPENF_NONREALTIME);
    if (result != MMSYSERR_NOERROR) return CodecResult{result};
    stream_ = stream;
    open_ = true;
    nextBlock_.reset();
    return CodecResult{MMSYSERR_NOERROR};
}

void CodecStream::Close() {
    // Runs even when no stream is open, so a block still reading this buffer must be dropped
    // first.
    decoded_ = GlobalBlock{};
    if (!open_) return;
    acmStreamClose(stream_, 0);
    stream_ = nullptr;
    open_ = false;
    nextBlock_.reset();
}

bool CodecStream::TakeContinuation(int32_t index) {
    // An empty nextBlock_ equals no index; after block 4 is converted, only index 5 continues.
    const bool continues = nextBlock_ == index;
    nextBlock_.reset();
    return continues;
}

}  // namespace wave_module
