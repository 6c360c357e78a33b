// Selector 53: stores time code in the file.
#include "edit/file_handle.h"
#include "edit/time_code.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "entry/time_code_record.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

int32_t HandleSetTimeCode(void* /*hostParms*/, void* param1, void* param2) {
    const auto* record = static_cast<const TimeCodeRecord*>(param2);
    // A null record or a valid field of 0 ends the call before the file handle is looked up.
    if (record == nullptr || record->valid == 0) return resBadRequest;
    const HANDLE file = AccessHandleOf(param1);
    if (file == INVALID_HANDLE_VALUE) return resFileUnreadable;
    // TimeCodeOfRecord cuts each string to its limit and ends it with a NUL, even where the host's
    // text lacks one.
    return HostResult(SetTimeCode(file, TimeCodeOfRecord(*record)));
}

}  // namespace wave_module
