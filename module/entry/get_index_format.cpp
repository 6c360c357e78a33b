// Selector 14: the one file type this module handles, with its localised
// names and the extension list from the module's resources.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fitting_text.h"
#include "entry/handlers.h"
#include "entry/module_ptr.h"
#include "plinth/localizer.h"
#include "plinth/utf16_string.h"
#include "tarn/strings.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

using namespace wave_import;

constexpr char kLongNameKey[] = "$$$/Tallis/Importers/Brindle/Name=Windows WAVE audio file";
constexpr char kShortNameKey[] = "$$$/Tallis/Importers/Brindle/ShortName=Windows Waveform";

constexpr uint32_t kExtensionListResourceId = 10000;
constexpr char kExtensionListResourceType[] = "TEXT";

// A translation longer than its field is cut at the field's end, so that the
// NUL always fits and nothing past the field is written; the cut falls before
// a UTF-8 sequence that would not fit whole.
void CopyLocalizedName(const char* key, char* field, std::size_t capacity) {
    const Plinth::config::Localizer* localizer = Plinth::config::Localizer::Get();
    const std::string text =
        localizer != nullptr ? Tarn::MakeStdString(localizer->GetLocalizedString(key)) : std::string();
    CopyFittingText(text, field, capacity);
}

void CopyExtensionList(FileTypeRecord& record) {
    // Held for the lookup so that a concurrent shutdown cannot delete the
    // object under it.
    const Tarn::Module::Ptr module = ModulePtr;
    // No module object (creation failed at load, or after shutdown): the
    // field stays as the host left it.
    if (!module) return;

    const Plinth::UTF16String typeName = Plinth::utility::AsciiToUTF16(kExtensionListResourceType);
    uint32_t size = 0;
    const void* bytes = module->FindResource(kExtensionListResourceId, typeName.c_str(), &size);
    if (bytes == nullptr) return;
    std::memcpy(record.extensions, bytes, std::min(size, kExtensionListCapacity));
    module->ReleaseResource(bytes);
}

}  // namespace

int32_t HandleGetIndexFormat(void* /*hostParms*/, void* param1, void* param2) {
    // The host asks for type 0, 1, ... until it hears that there are no more.
    if (reinterpret_cast<uintptr_t>(param1) != 0) return resNoMoreFileTypes;
    auto* record = static_cast<FileTypeRecord*>(param2);
    if (record == nullptr) return resBadRequest;

    // The same code as the "IMPT" resource holds.
    record->typeCode = kWaveFileTypeCode;
    CopyLocalizedName(kLongNameKey, record->longName, kLongNameCapacity);
    CopyLocalizedName(kShortNameKey, record->shortName, kShortNameCapacity);
    CopyExtensionList(*record);
    record->flags = kWaveFileTypeFlags;
    return resOk;
}

}  // namespace wave_module
