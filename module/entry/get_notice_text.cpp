// Selector 12: the notice the host shows for the file.
#include "audio/wave_file_state.h"
#include "edit/notice_text.h"
#include "entry/handlers.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t HandleGetNoticeText(void* /*hostParms*/, void* /*param1*/, void* param2) {
    const auto* record = static_cast<const wave_import::NoticeRecord*>(param2);
    if (record == nullptr || record->privateData == nullptr || record->text == nullptr)
        return wave_import::resOk;
    WriteNoticeText(*static_cast<const WaveFileState*>(record->privateData), record->text,
                    wave_import::kNoticeTextCapacity);
    return wave_import::resOk;
}

}  // namespace wave_module
