/*
 * Converts a path unit by unit, joining surrogate pairs into one code point and writing it as one
 * to four UTF-8 bytes. Escaped bytes are tested first, because their range lies inside the low
 * surrogates that are otherwise refused.
 */
#include "utf16_path.h"

namespace win32k {
namespace {

constexpr uint32_t kEscapeBase = 0xDC00;
constexpr uint32_t kEscapedByteFirst = kEscapeBase + 0x80;
constexpr uint32_t kEscapedByteLast = kEscapeBase + 0xFF;

}  // namespace

// On false, utf8 keeps what was converted before the bad unit, so it must not be used.
bool Utf16PathToUtf8(LPCWSTR path, std::string* utf8) {
    utf8->clear();
    for (const WCHAR* unit = path; *unit != 0; ++unit) {
        uint32_t code = *unit;
        // A lone U+DC80..U+DCFF carries a byte of a name that is not UTF-8,
        // as the host escapes it; the byte goes back to the file system as is.
        if (code >= kEscapedByteFirst && code <= kEscapedByteLast) {
            // U+DCE9 becomes the single byte 0xE9.
            utf8->push_back(static_cast<char>(code - kEscapeBase));
            continue;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // At the end of the path this reads the terminator, which fails the range test below.
            uint32_t low = unit[1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++unit;
        }
        if (code < 0x80) {
            utf8->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            utf8->push_back(static_cast<char>(0xC0 | (code >> 6)));
            utf8->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            utf8->push_back(static_cast<char>(0xE0 | (code >> 12)));
            utf8->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            utf8->push_back(static_cast<char>(0xF0 | (code >> 18)));
            utf8->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            utf8->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}

}  // namespace win32k
