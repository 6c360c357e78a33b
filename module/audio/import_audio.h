// Frames delivered to the host as planar floats, from any position or from
// where the last sequential delivery ended.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"

namespace wave_module {

class AsyncFileReader;
class WaveFileState;

// Frames asked of a file: frameCount frames from position, into one buffer
// of frameCount floats per output, the caller's.
struct ImportRequest {
    int64_t position = 0;
    uint32_t frameCount = 0;
    float* const* buffers = nullptr;
    WaveFileState* state = nullptr;  // null: resBadRequest
};

// An import: a module result, a failed host suite status of a block read, or
// the codec manager's result when the decoding stream cannot be opened; the
// host is given the foreign codes as they came.
using ImportOutcome = Outcome<SuiteStatus, CodecResult>;

// The frames the request asks for, from its position, through the file's
// reader (null for a closed file). resBadRequest without a file state or for
// a position past the end of the audio; the frames past the end are
// delivered as silence. Throws std::bad_alloc or std::length_error when
// storage cannot be had.
ImportOutcome ImportAudio(const ImportRequest& request, AsyncFileReader* reader);
// As ImportAudio, from the file's sequential position, which a delivery
// moves on; the request's position is set to it.
ImportOutcome ImportAudioNext(ImportRequest& request, AsyncFileReader* reader);
// The next sequential delivery starts at frame 0.
void RewindAudio(WaveFileState& state);
// The file's reader is closing: what the imports hold of it goes.
void CloseImports(WaveFileState& state);

}  // namespace wave_module
