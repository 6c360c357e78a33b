// Selector 8: gives back the file's codec stream, the cached block its
// imports hold and its reader; the file's description stays for the host to
// keep.
#include <cstdint>

#include "audio/codec_decoder.h"
#include "audio/import_audio.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "io/async_file_reader.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleCloseFile(void* /*hostParms*/, void* param1, void* param2) {
    auto* slot = static_cast<wave_import::ReaderSlot*>(param1);
    if (slot == nullptr) return wave_import::resOk;
    // An empty slot means the file was closed already: a second close,
    // including its codec stream, does nothing.
    if (*slot == wave_import::kNoReader) return wave_import::resOk;

    if (auto* state = static_cast<WaveFileState*>(param2)) {
        CloseCodecStream(*state);
        CloseImports(*state);
    }

    if (auto* reader = reinterpret_cast<AsyncFileReader*>(static_cast<uintptr_t>(*slot))) {
        reader->Close();
        delete reader;
    }
    *slot = wave_import::kNoReader;
    return wave_import::resOk;
}

}  // namespace wave_module
