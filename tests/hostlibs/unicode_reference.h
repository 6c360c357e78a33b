// An independent converter for the string tests: the C library's iconv.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

namespace hostlibs_test {

// Converts bytes between two encodings; empty when iconv refuses the input.
inline std::optional<std::string> Iconv(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string output(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (result == std::size_t(-1) || inLeft != 0) return std::nullopt;
    output.resize(output.size() - outLeft);
    return output;
}

// Appends a code point (not a surrogate) in UTF-16: one unit, or a pair
// above U+FFFF.
inline void AppendCodePoint(std::u16string& text, uint32_t c) {
    if (c < 0x10000) {
        text.push_back(char16_t(c));
        return;
    }
    c -= 0x10000;
    text.push_back(char16_t(0xD800 | (c >> 10)));
    text.push_back(char16_t(0xDC00 | (c & 0x3FF)));
}

inline std::string Utf16leBytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return bytes;
}

inline std::u16string FromUtf16leBytes(const std::string& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    }
    return text;
}

}  // namespace hostlibs_test
