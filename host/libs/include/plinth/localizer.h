// The process localizer. A key is "path=default text"; the text of a key is
// the host's loaded translation for the path, or else the default after '='.
#pragma once

#include <string>

#include "plinth/utf16_string.h"

namespace Plinth::config {

class Localizer {
public:
    static Localizer* Get();

    virtual ~Localizer();
    virtual UTF16String GetLocalizedString(const char* key) const;

    // Host side: load or drop the translation of one key path (the part of a
    // key before '=').
    void SetTranslation(const std::string& path, const UTF16String& text);
    void ClearTranslations();

private:
    Localizer();
    struct Impl;
    Impl* impl_;
};

}  // namespace Plinth::config
