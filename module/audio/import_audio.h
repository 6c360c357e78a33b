// Frames delivered to the host as planar floats, from any position or from
// where the last sequential delivery ended.
#pragma once

#include <cstdint>

#include "wave_import/records.h"

namespace wave_module {

struct WaveFileState;

// The frames the record asks for, from its position, through reader (the
// value the host passed with the request). resBadRequest without a file
// state or for a position past the end of the audio; the frames past the
// end are delivered as silence.
int32_t ImportAudio(wave_import::ImportAudioRecord& request, void* reader);
// As ImportAudio, from the file's sequential position, which a delivery
// moves on.
int32_t ImportAudioNext(wave_import::ImportAudioRecord& request, void* reader);
// The next sequential delivery starts at frame 0.
void RewindAudio(WaveFileState& state);

}  // namespace wave_module
