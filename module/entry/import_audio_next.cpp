// Selector 30: frames from where the last sequential delivery ended.
#include "audio/import_audio.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "entry/import_request.h"
#include "entry/out_of_memory.h"
#include "io/reader_value.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleImportAudioNext(void* /*hostParms*/, void* param1, void* param2) {
    auto* record = static_cast<wave_import::ImportAudioRecord*>(param2);
    if (record == nullptr) return wave_import::resBadRequest;
    ImportRequest request = ImportRequestOf(*record);
    const int32_t result =
        ResultOrOutOfMemory([&] { return HostResult(ImportAudioNext(request, ReaderFromValue(param1))); });
    // The host's record says where the delivery started.
    record->position = request.position;
    return result;
}

}  // namespace wave_module
