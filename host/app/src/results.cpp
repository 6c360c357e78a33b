/*
 * Turns result codes into messages and converts four-character codes to integers and back.
 */
#include <string>

#include "host_app/host.h"

namespace host_app {

// Null for an unknown status lets ResultMessage go on to its fallback. With no default label, a
// compiler can warn when a new SuiteStatus has no text.
const char* SuiteStatusMessage(int32_t status) {
    switch (static_cast<SuiteStatus>(status)) {
        case kSuiteOk: return "success";
        case kSuiteBadArgument: return "host suite: bad argument";
        case kSuiteBadAlignment: return "host suite: buffer alignment is not a power of two of at least 16";
        case kSuiteOutOfMemory: return "host suite: out of memory";
        case kSuiteNotFound: return "host suite: no cached block under that key";
        case kSuiteUnknownSuite: return "host suite: no suite of that name and version";
        case kSuiteNoHost: return "host suite: no host exists";
        case kSuiteReadOnly: return "host suite: a cached block is read-only";
    }
    return nullptr;
}

std::string ResultMessage(int32_t result) {
    if (const wave_import::ResultInfo* info = wave_import::FindResult(result)) return info->message;
    if (const char* message = SuiteStatusMessage(result)) return message;
    return "unknown result";
}

// The first character lands in the lowest byte and short text is padded with spaces, so "fmt"
// becomes 0x20746D66. Characters after the fourth are ignored.
uint32_t FourCC(const std::string& text) {
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = i < int(text.size()) ? uint8_t(text[i]) : uint8_t(' ');
        code |= uint32_t(c) << (8 * i);
    }
    return code;
}

// The padding stays: 0x20746D66 gives "fmt " with its trailing space.
std::string FourCCText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = char(code >> (8 * i));
    return text;
}

}  // namespace host_app
