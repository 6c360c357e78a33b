#include "edit/notice_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "audio/wave_file_state.h"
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

// Bytes of text that fit before the NUL, cut back to the start of a UTF-8
// sequence so that a long translation never ends in half a character.
std::size_t FittingLength(const std::string& text, std::size_t capacity) {
    if (text.size() < capacity) return text.size();
    std::size_t length = capacity - 1;
    while (length > 0 && (uint8_t(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

}  // namespace

void WriteNoticeText(const WaveFileState& state, char* text, std::size_t capacity) {
    const ChannelNotice notice = state.NoticeOfChannels();
    if (notice.kind == ChannelNotice::kNone) return;
    const bool partial = notice.kind == ChannelNotice::kPartlyPresented;

    std::string message;
    try {
        message = Tarn::MakeStdString(Plinth::config::Localizer::Get()->GetLocalizedString(
            partial ? kChannelsPresentedKey : kNumChannelsKey));
        auto decimal = [](uint32_t value) {
            char text[32];
            std::snprintf(text, sizeof text, "%i", static_cast<int32_t>(value));
            return std::string(text);
        };
        Tarn::ParamVectorImpl params;
        params.push_back(decimal(notice.channels));
        if (partial) params.push_back(decimal(notice.presented));
        Tarn::ParseStdString(message, params, message);
    } catch (const std::bad_alloc&) {
        return;  // no text rather than a partial one; nothing crosses the entry
    }

    const std::size_t length = FittingLength(message, capacity);
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
}

}  // namespace wave_module
