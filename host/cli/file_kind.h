// What a path names, in words, and the operating system's reason a file
// could not be opened.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace wavhost {

// "a directory", "a FIFO", "a character device", ...
std::string KindOfFile(mode_t mode);

// Why the module could not open path: the system's own reason where it has
// one ("No such file or directory", "Permission denied", "Is a directory",
// a sharing violation), with the module's result after it.
std::string OpenFailure(const std::string& path, int32_t result, bool forWriting);

// The reason the kernel services left on this thread for their last
// failure, in the system's words; empty when none is known.
std::string LastSystemError();

}  // namespace wavhost
