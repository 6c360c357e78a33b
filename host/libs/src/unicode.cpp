/*
 * Converts between UTF-16 and UTF-8 by decoding one code point at a time and passing it to PutUtf8
 * or PutUtf16, which encode without checking. The loops in AppendUtf8 and AppendUtf16 therefore do
 * all the validation and pass kReplacement for what they cannot decode. Both add to what out
 * already holds and go by length, so a NUL is converted like any other character. Nothing is
 * remembered between calls: a sequence split across two calls is replaced on both sides.
 */
#include "unicode.h"

#include <cstdint>

namespace host_libs {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

void PutUtf16(Plinth::UTF16String& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
        return;
    }
    // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which splits into 0x3D and
    // 0x200, giving D83D DE00.
    c -= 0x10000;
    out.push_back(char16_t(0xD800 | (c >> 10)));
    out.push_back(char16_t(0xDC00 | (c & 0x3FF)));
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

void AppendUtf8(std::string& out, const char16_t* text, std::size_t length) {
    // A lower bound, since each unit yields at least one byte; longer encodings may still grow the
    // string.
    out.reserve(out.size() + length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t u = text[i];
        // The length test comes before the look at the next unit, so a high surrogate ending the
        // text is replaced, not paired.
        if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            PutUtf8(out, kReplacement);
        } else {
            PutUtf8(out, u);
        }
    }
}

void AppendUtf16(Plinth::UTF16String& out, const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    // Enough for the whole result, as no sequence yields more units than it has bytes.
    out.reserve(out.size() + length);
    std::size_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The lead byte fixes the sequence length and the range of the first
        // continuation byte, which excludes overlong forms, surrogates and
        // values above U+10FFFF (Unicode table 3-7).
        std::size_t count = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        char32_t c = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Stray continuation bytes and leads that can start no valid sequence are replaced
            // singly.
            PutUtf16(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        for (; taken <= count && i + taken < length; ++taken) {
            const uint8_t b = bytes[i + taken];
            const bool fits = taken == 1 ? (b >= low && b <= high) : IsContinuation(b);
            if (!fits) break;
            c = (c << 6) | (b & 0x3F);
        }
        // A truncated or broken sequence is replaced as a whole, up to the
        // byte that broke it, which is read again as a new lead.
        PutUtf16(out, taken == count + 1 ? c : kReplacement);
        i += taken;
    }
}

}  // namespace host_libs
