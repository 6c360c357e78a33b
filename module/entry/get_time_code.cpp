// Selector 52: the file's time code.
#include "edit/file_handle.h"
#include "edit/time_code.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "entry/time_code_record.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

int32_t HandleGetTimeCode(void* /*hostParms*/, void* param1, void* param2) {
    const HANDLE file = AccessHandleOf(param1);
    auto* record = static_cast<TimeCodeRecord*>(param2);
    if (file == INVALID_HANDLE_VALUE || record == nullptr) return resFileUnreadable;
    TimeCodeBlock strings{};
    const ModuleResult result = GetTimeCode(file, strings);
    // A file that cannot be read leaves the record as it was.
    if (result.ok()) CopyTimeCodeToRecord(strings, *record);
    return HostResult(result);
}

}  // namespace wave_module
