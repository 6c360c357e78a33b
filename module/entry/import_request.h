// The host's import record as the audio layer's request.
#pragma once

#include "audio/import_audio.h"
#include "audio/wave_file_state.h"
#include "wave_import/records.h"

namespace wave_module {

inline ImportRequest ImportRequestOf(const wave_import::ImportAudioRecord& record) {
    return ImportRequest{record.position, record.frameCount, record.buffers,
                         static_cast<WaveFileState*>(record.privateData)};
}

}  // namespace wave_module
