#include "audio/import_audio.h"

#include <algorithm>

#include "audio/audio_handler.h"
#include "audio/cached_copy_out.h"
#include "audio/codec_decoder.h"
#include "audio/wave_file_state.h"
#include "base/clear_beyond.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

ImportOutcome ImportFrames(const ImportRequest& request, AsyncFileReader* reader) {
    WaveFileState* state = request.state;
    if (state == nullptr) return wave_import::resBadRequest;
    AudioHandler& handler = state->Handler();
    const bool compressed = handler.StoredType() == kSampleCompressed;
    if (compressed) {
        if (const CodecResult opened = OpenCodecStream(*state); opened.failed()) return opened;
    }

    int64_t pos = handler.ResolvePosition(request.position);
    const int64_t totalFrames = handler.TotalFrames();
    if (pos > totalFrames) return wave_import::resBadRequest;

    uint32_t remaining = request.frameCount;
    bool atEnd = false;
    uint32_t outIndex = 0;
    if (pos + int64_t(request.frameCount) >= totalFrames) {
        remaining = static_cast<uint32_t>(totalFrames - pos);
        atEnd = true;
    }

    float* const* buffers = request.buffers;
    while (remaining > 0) {
        handler.CopyOut(buffers, pos, remaining, outIndex);
        if (remaining == 0) break;
        if (!compressed && CopyOutFromCache(handler, reader, buffers, pos, remaining, outIndex)) continue;
        // A fill makes the block at pos current, so the next copy advances by
        // at least one frame. The codec step does the same, or ends the
        // stream (remaining 0), or moves on through the compressed data.
        const ImportOutcome step =
            compressed ? ImportOutcome(DecodeCodecBlock(*state, reader, pos, remaining, atEnd))
                       : ImportOutcome(handler.FillBlock(pos, reader));
        if (!step.ok()) return step;
    }

    if (atEnd) {
        for (uint32_t c = 0; c < handler.OutputChannels(); ++c) {
            ClearBeyond(buffers[c], outIndex, request.frameCount);
        }
    }
    handler.ResumeAt(pos);
    return wave_import::resOk;
}

}  // namespace

ImportOutcome ImportAudio(const ImportRequest& request, AsyncFileReader* reader) {
    return ImportFrames(request, reader);
}

ImportOutcome ImportAudioNext(ImportRequest& request, AsyncFileReader* reader) {
    WaveFileState* state = request.state;
    if (state == nullptr) return wave_import::resBadRequest;
    request.position = state->NextSequentialFrame();
    const ImportOutcome result = ImportFrames(request, reader);
    // Only a delivery moves the sequential position. A failed import leaves
    // ResumeFrame() where the last successful import of any kind ended, and
    // taking that would make the host's next request, typically the retry,
    // continue from an unrelated frame.
    if (result.ok()) state->SequenceDeliveredTo(state->Handler().ResumeFrame());
    return result;
}

void RewindAudio(WaveFileState& state) { state.RewindSequence(); }

}  // namespace wave_module
