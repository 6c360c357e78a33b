// --write-loudness, for each command that offers it: the loudness of a
// file as info --loudness measures it, stored in its broadcast extension.
#pragma once

#include <string>

#include "cli_common.h"

namespace wavhost {

// Measures the file and stores the figures in its bext, waiting up to
// waitSeconds for other programs' holds; complaints are the command's. The
// exit code.
int WriteLoudness(const std::string& file, double waitSeconds, const GlobalOptions& global,
                  const char* command);

}  // namespace wavhost
