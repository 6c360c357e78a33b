// File paths arrive as NUL-terminated UTF-16 and reach the file system as UTF-8.
#pragma once

#include <string>

#include "win32/kernel.h"

namespace win32k {

// False for an unpaired surrogate, which names no character and so no file.
bool Utf16PathToUtf8(LPCWSTR path, std::string* utf8);

}  // namespace win32k
