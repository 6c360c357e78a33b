/*
 * Converts UTF-16 text to UTF-8 through AppendUtf8, and fills numbered placeholders in one
 * left-to-right pass, so a % inside an inserted parameter is never expanded.
 */
#include "tarn/strings.h"

#include "unicode.h"

namespace Tarn {

std::string MakeStdString(const Plinth::UTF16String& text) {
    std::string result;
    host_libs::AppendUtf8(result, text.data(), text.size());
    return result;
}

int32_t ParseStdString(const std::string& format, const ParamVectorImpl& params, std::string& output) {
    // Built apart and assigned at the end, because output may be format.
    std::string result;
    result.reserve(format.size());
    int32_t replacements = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        // A % before anything else, such as %0 or the end of the text, is copied as it stands.
        if (c != '%' || !(next == '%' || (next >= '1' && next <= '9'))) {
            result.push_back(c);
            continue;
        }
        ++i;
        if (next == '%') {
            // An escape, not a replacement.
            result.push_back('%');
            continue;
        }
        const std::size_t index = std::size_t(next - '1');
        // With two parameters, %3 gives index 2: the placeholder vanishes with nothing inserted,
        // yet still counts as a replacement.
        if (index < params.size()) result += params[index];
        ++replacements;
    }
    output = std::move(result);
    return replacements;
}

}  // namespace Tarn
