#include <windows.h>

#include <string>

#include "host_app/host.h"

namespace host_app {

std::u16string ToUtf16(const std::string& utf8) {
    // A byte that starts no valid sequence becomes the lone surrogate
    // U+DC80..U+DCFF, as on the other build: the text is carried losslessly,
    // and the conversion of each valid run is the system's.
    constexpr char16_t kEscapeBase = 0xDC00;
    std::u16string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        // The longest prefix that converts without an invalid byte.
        std::size_t end = utf8.size();
        int units = 0;
        while (end > at) {
            units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + at, int(end - at),
                                        nullptr, 0);
            if (units > 0) break;
            // Shrink to the last lead byte before the failing end.
            --end;
        }
        if (end > at) {
            const std::size_t base = out.size();
            out.resize(base + std::size_t(units));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + at, int(end - at),
                                reinterpret_cast<wchar_t*>(out.data() + base), units);
            at = end;
        }
        if (at < utf8.size() && end == at) {
            out.push_back(char16_t(kEscapeBase + static_cast<unsigned char>(utf8[at])));
            ++at;
        }
    }
    return out;
}

}  // namespace host_app
