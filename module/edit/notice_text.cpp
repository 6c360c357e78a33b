/*
 * Builds the notice about a file's channel count: picks one of two localised templates by the
 * notice's kind, fills in the numbers and copies the finished text to the caller's buffer, which
 * stays untouched until then.
 */
#include "edit/notice_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "audio/wave_file_state.h"
#include "base/fitting_text.h"
#include "plinth/localizer.h"
#include "tarn/strings.h"

namespace wave_module {
namespace {

inline constexpr char kNumChannelsKey[] =
    "$$$/Tallis/Importers/Brindle/NumChannels=Source image contains %1 channels of audio.";
// For a file whose channels the outputs cannot all carry: %1 the file's
// channels, %2 those presented.
inline constexpr char kChannelsPresentedKey[] =
    "$$$/Tallis/Importers/Brindle/ChannelsPresented=Source image contains %1 channels of audio, "
    "of which %2 are presented.";

}  // namespace

void WriteNoticeText(const WaveFileState& state, char* text, std::size_t capacity) {
    const ChannelNotice notice = state.NoticeOfChannels();
    if (notice.kind == ChannelNotice::kNone) return;
    const bool partial = notice.kind == ChannelNotice::kPartlyPresented;

    std::string message;
    try {
        message = Tarn::MakeStdString(Plinth::config::Localizer::Get()->GetLocalizedString(
            partial ? kChannelsPresentedKey : kNumChannelsKey));
        // An int32_t prints in at most eleven characters, so 32 bytes hold it with its NUL; this
        // text is the lambda's own and hides the caller's buffer.
        auto decimal = [](uint32_t value) {
            char text[32];
            std::snprintf(text, sizeof text, "%i", static_cast<int32_t>(value));
            return std::string(text);
        };
        // Order matters: the first value is for %1, the second for %2. The template without %2
        // gets one value only.
        Tarn::ParamVectorImpl params;
        params.push_back(decimal(notice.channels));
        if (partial) params.push_back(decimal(notice.presented));
        Tarn::ParseStdString(message, params, message);
    } catch (const std::bad_alloc&) {
        return;  // no text rather than a partial one; nothing crosses the entry
    }

    CopyFittingText(message, text, capacity);
}

}  // namespace wave_module
