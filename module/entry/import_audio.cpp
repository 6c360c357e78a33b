// Selector 25: frames from the position the host asks for.
#include "audio/import_audio.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "entry/import_request.h"
#include "entry/out_of_memory.h"
#include "io/reader_value.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleImportAudio(void* /*hostParms*/, void* param1, void* param2) {
    const auto* record = static_cast<const wave_import::ImportAudioRecord*>(param2);
    // Tested first because ImportRequestOf dereferences the record.
    if (record == nullptr) return wave_import::resBadRequest;
    // An allocation that fails during the delivery comes back as resOutOfMemory instead of
    // unwinding into the host. Unlike HandleImportAudioNext, this writes no position back.
    return ResultOrOutOfMemory(
        [&] { return HostResult(ImportAudio(ImportRequestOf(*record), ReaderFromValue(param1))); });
}

}  // namespace wave_module
