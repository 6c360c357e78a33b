// Frames delivered to the host as planar floats, from any position or from
// where the last sequential delivery ended.
#pragma once

#include <cstdint>

#include "wave_import/records.h"

namespace wave_module {

class AsyncFileReader;
struct WaveFileState;

// The frames the record asks for, from its position, through the file's
// reader (null for a closed file). resBadRequest without a file state or for
// a position past the end of the audio; the frames past the end are
// delivered as silence.
int32_t ImportAudio(wave_import::ImportAudioRecord& request, AsyncFileReader* reader);
// As ImportAudio, from the file's sequential position, which a delivery
// moves on.
int32_t ImportAudioNext(wave_import::ImportAudioRecord& request, AsyncFileReader* reader);
// The next sequential delivery starts at frame 0.
void RewindAudio(WaveFileState& state);

}  // namespace wave_module
