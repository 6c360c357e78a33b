// Selector 30: frames from where the last sequential delivery ended.
#include "audio/import_audio.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "io/reader_value.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleImportAudioNext(void* /*hostParms*/, void* param1, void* param2) {
    auto* request = static_cast<wave_import::ImportAudioRecord*>(param2);
    if (request == nullptr) return wave_import::resBadRequest;
    return HostResult(ImportAudioNext(*request, ReaderFromValue(param1)));
}

}  // namespace wave_module
