// The host's UTF-16 string type and its conversions.
#pragma once

#include <string>

#include "plinth/small_block_allocator.h"

namespace Plinth {

using UTF16String = std::basic_string<char16_t, std::char_traits<char16_t>,
                                      utility::SmallBlockAllocator::STLAllocator<char16_t>>;

namespace utility {
// Widens each byte of a NUL-terminated ASCII string to one code unit.
UTF16String AsciiToUTF16(const char* text);
}  // namespace utility

}  // namespace Plinth
