// File paths arrive as NUL-terminated UTF-16 and reach the file system as UTF-8.
#pragma once

#include <string>

#include "win32/kernel.h"

namespace win32k {

// A lone surrogate U+DC80..U+DCFF stands for the byte 0x80..0xFF of a name
// that is not UTF-8 and becomes that byte again, so such names pass
// unchanged. False for any other unpaired surrogate, which names no
// character and so no file.
bool Utf16PathToUtf8(LPCWSTR path, std::string* utf8);

}  // namespace win32k
