// The wavhost commands. Each takes its own argument vector (argv[0] is the
// command's name) and returns the process exit code.
#pragma once

#include "cli_common.h"

namespace wavhost {

int RunTypes(int argc, char** argv, const GlobalOptions& global);
int RunInfo(int argc, char** argv, const GlobalOptions& global);
int RunDecode(int argc, char** argv, const GlobalOptions& global);
int RunTrim(int argc, char** argv, const GlobalOptions& global);
int RunTimeCode(int argc, char** argv, const GlobalOptions& global);
int RunMeta(int argc, char** argv, const GlobalOptions& global);

}  // namespace wavhost
