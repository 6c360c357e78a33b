// Conversions between the host's UTF-16 text and UTF-8, shared by the string,
// localizer and path functions. Ill-formed input never fails: each maximal
// ill-formed subsequence becomes one U+FFFD, as Unicode recommends, so a bad
// byte costs one character and never the rest of the text.
#pragma once

#include <cstddef>
#include <string>

#include "plinth/utf16_string.h"

namespace host_libs {

void AppendUtf8(std::string& out, const char16_t* text, std::size_t length);
void AppendUtf16(Plinth::UTF16String& out, const char* text, std::size_t length);

}  // namespace host_libs
