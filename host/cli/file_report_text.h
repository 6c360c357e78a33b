// The text form of a file's report: "Name          : value" lines, then
// its chunks.
#pragma once

#include <cstdio>

#include "file_report.h"

namespace wavhost {

// Prints nothing for a file that could not be resolved: its error is on
// stderr alone.
void PrintFileReport(const FileReport& report, std::FILE* text);

}  // namespace wavhost
