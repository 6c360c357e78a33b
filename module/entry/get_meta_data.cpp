// Selector 23: the file's metadata item of the type the host names.
#include "edit/file_handle.h"
#include "edit/metadata.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

int32_t HandleGetMetaData(void* /*hostParms*/, void* param1, void* param2) {
    auto* record = static_cast<MetadataRecord*>(param2);
    // A record whose valid field is 0 is answered like a missing one, before the file handle is
    // looked up.
    if (record == nullptr || record->valid == 0) return resNoMetadata;
    const HANDLE file = AccessHandleOf(param1);
    if (file == INVALID_HANDLE_VALUE) return resFileUnreadable;
    MetadataItem item{record->type, record->buffer, record->size};
    const MediaStatus status = GetMetaData(file, item);
    // Copied back before the status is turned into a result, so the host's size field takes
    // whatever item.size holds after a failed call too.
    record->size = item.size;
    return HostResult(status);
}

}  // namespace wave_module
