// Selector 24: stores a metadata item in the file.
#include "edit/file_handle.h"
#include "edit/metadata.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

int32_t HandleSetMetaData(void* /*hostParms*/, void* param1, void* param2) {
    const auto* record = static_cast<const MetadataRecord*>(param2);
    // The record is judged before the file: with both unusable, the host hears resNoMetadata, not
    // resFileUnreadable.
    if (record == nullptr || record->valid == 0) return resNoMetadata;
    const HANDLE file = AccessHandleOf(param1);
    if (file == INVALID_HANDLE_VALUE) return resFileUnreadable;
    // The item is a temporary and the record is const, so unlike in HandleGetMetaData no size goes
    // back.
    return HostResult(SetMetaData(file, MetadataItem{record->type, record->buffer, record->size}));
}

}  // namespace wave_module
