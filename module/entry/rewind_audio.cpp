// Selector 29: the next sequential delivery starts at the first frame.
#include "audio/import_audio.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleRewindAudio(void* /*hostParms*/, void* /*param1*/, void* param2) {
    auto* request = static_cast<wave_import::ImportAudioRecord*>(param2);
    // Without a record or a file state there is nothing to rewind.
    if (request == nullptr || request->privateData == nullptr) return wave_import::resOk;
    RewindAudio(*static_cast<WaveFileState*>(request->privateData));
    return wave_import::resOk;
}

}  // namespace wave_module
