// Text a command prints for one file, gathered so that files handled at once
// print in their own order.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace wavhost {

// What print writes to the stream it is given; print's own result in *ok.
// Without memory for the stream, print writes to standard output directly.
std::string CaptureText(const std::function<bool(std::FILE*)>& print, bool* ok);

}  // namespace wavhost
