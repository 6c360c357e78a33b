// Selector 37: the file's description and its per-file state.
#include <new>
#include <stdexcept>

#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "io/async_file_reader.h"
#include "io/reader_value.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleGetInfo(void* /*hostParms*/, void* param1, void* param2) {
    const auto* request = static_cast<const wave_import::InfoRequestRecord*>(param1);
    auto* info = static_cast<wave_import::FileInfoRecord*>(param2);
    if (request == nullptr || info == nullptr) return wave_import::resBadRequest;
    const AsyncFileReader* reader = ReaderFromValue(request->reader);
    if (reader == nullptr || reader->AccessHandle() == INVALID_HANDLE_VALUE) return wave_import::resNotOpen;
    try {
        // A read or seek that failed short of the end of the file: the file
        // could not be read, which is no missing chunk.
        return HostResult(DescribeWaveFile(reader->AccessHandle(), *info), wave_import::resIoFailed);
    } catch (const std::bad_alloc&) {
        // The chunk records, the handler's vectors: everything the call
        // created is released on the way out.
        return wave_import::resOutOfMemory;
    } catch (const std::length_error&) {
        return wave_import::resOutOfMemory;
    }
}

}  // namespace wave_module
