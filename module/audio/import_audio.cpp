#include "audio/import_audio.h"

#include <algorithm>

#include "audio/audio_handler.h"
#include "audio/cached_copy_out.h"
#include "audio/codec_decoder.h"
#include "audio/import_cursor.h"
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

    ImportCursor cursor{handler.ResolvePosition(request.position), request.frameCount};
    const int64_t totalFrames = handler.TotalFrames();
    if (cursor.position > totalFrames) return wave_import::resBadRequest;
    if (cursor.position + int64_t(request.frameCount) >= totalFrames) {
        cursor.remaining = static_cast<uint32_t>(totalFrames - cursor.position);
        cursor.atEnd = true;
    }

    float* const* buffers = request.buffers;
    while (cursor.remaining > 0) {
        handler.CopyOut(buffers, cursor);
        if (cursor.remaining == 0) break;
        if (!compressed && CopyOutFromCache(handler, reader, buffers, cursor)) continue;
        // A fill makes the block at the cursor current, so the next copy
        // advances it by at least one frame. The codec step does the same,
        // or ends the audio at the cursor, or moves on through the
        // compressed data.
        const ImportOutcome step = compressed ? ImportOutcome(DecodeCodecBlock(*state, reader, cursor))
                                              : ImportOutcome(handler.FillBlock(cursor.position, reader));
        if (!step.ok()) return step;
    }

    if (cursor.atEnd) {
        for (uint32_t c = 0; c < handler.OutputChannels(); ++c) {
            ClearBeyond(buffers[c], cursor.outIndex, request.frameCount);
        }
    }
    handler.ResumeAt(cursor.position);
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
    // continue from an unrelated frame. (Every delivery leaves a resume
    // frame.)
    if (result.ok()) state->SequenceDeliveredTo(*state->Handler().ResumeFrame());
    return result;
}

void RewindAudio(WaveFileState& state) {
    state.RewindSequence();
    // The stream starts over far from the block it holds, which the cache
    // may then evict.
    state.Handler().CachedBlock().Release();
}

void CloseImports(WaveFileState& state) { state.Handler().CachedBlock().Release(); }

}  // namespace wave_module
