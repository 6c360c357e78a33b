#include <iconv.h>

#include <cerrno>
#include <string>

#include "host_app/host.h"

namespace host_app {

std::u16string ToUtf16(const std::string& utf8) {
    // A byte that starts no valid sequence becomes the lone surrogate
    // U+DC80..U+DCFF, which the kernel services turn back into that byte:
    // names that are not UTF-8 reach the file system unchanged.
    constexpr char16_t kEscapeBase = 0xDC00;
    std::u16string out;
    iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return out;
    // UTF-16 never needs more code units than UTF-8 has bytes.
    std::u16string buffer(utf8.size() + 1, u'\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* dst = reinterpret_cast<char*>(buffer.data());
    std::size_t dstLeft = buffer.size() * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &dst, &dstLeft) != std::size_t(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) break;
        *reinterpret_cast<char16_t*>(dst) = char16_t(kEscapeBase + static_cast<unsigned char>(*in));
        dst += sizeof(char16_t);
        dstLeft -= sizeof(char16_t);
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    out.assign(buffer.data(), (reinterpret_cast<char16_t*>(dst) - buffer.data()));
    return out;
}

}  // namespace host_app
