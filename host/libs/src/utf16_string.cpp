/*
 * Widens each byte to one UTF-16 unit; null gives an empty string.
 */
#include "plinth/utf16_string.h"

namespace Plinth::utility {

UTF16String AsciiToUTF16(const char* text) {
    UTF16String result;
    if (text == nullptr) return result;
    // Without the unsigned cast, byte 0xE9 could sign-extend to 0xFFE9.
    for (const char* p = text; *p != '\0'; ++p) result.push_back(char16_t(static_cast<unsigned char>(*p)));
    return result;
}

}  // namespace Plinth::utility
