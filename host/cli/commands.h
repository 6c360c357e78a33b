// The wavhost commands. Each registers its options on the program's command
// line; when it is the command chosen, it leaves its work in line.run, which
// returns the process exit code.
#pragma once

#include "command_line.h"

namespace wavhost {

void AddTypesCommand(CLI::App& app, CommandLine& line);
void AddInfoCommand(CLI::App& app, CommandLine& line);
void AddDecodeCommand(CLI::App& app, CommandLine& line);
void AddTrimCommand(CLI::App& app, CommandLine& line);
void AddTimeCodeCommand(CLI::App& app, CommandLine& line);
void AddMetaCommand(CLI::App& app, CommandLine& line);
void AddWaveformCommand(CLI::App& app, CommandLine& line);
void AddRepairCommand(CLI::App& app, CommandLine& line);
void AddCheckCommand(CLI::App& app, CommandLine& line);
void AddMd5Command(CLI::App& app, CommandLine& line);
void AddCueCommand(CLI::App& app, CommandLine& line);

}  // namespace wavhost
