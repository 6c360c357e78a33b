// The grammar shared by every wavhost command: how a command registers its
// options, the help layout, and the checks of option values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli_common.h"

namespace wavhost {

// What the command line chose: the global options and the selected
// command's work, run once parsing has succeeded.
struct CommandLine {
    GlobalOptions global;
    std::function<int()> run;
};

// A command: name, one-line summary for the command list, and the prose its
// --help prints after the usage line.
CLI::App* AddCommand(CLI::App& app, const char* name, const char* summary, const char* prose);

// -r (walk the folders among FILE for WAVE files) and -j N (files handled at
// once; 0, the default, is one a processor), as info, check and md5 take them.
void AddCollectionOptions(CLI::App* command, bool* recursive, unsigned* jobs);

// Help as "Usage: wavhost COMMAND ..." first, then the prose, then options.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter();
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

// Accepts whole decimal numbers only: no sign, no trailing text, no overflow;
// at most max.
CLI::Validator WholeNumber(const char* what, uint64_t max = UINT64_MAX);

// Accepts decimal numbers from min to max (whole ones only if whole), saying
// so for text that is none.
CLI::Validator NumberBetween(const char* what, double min, double max, bool whole = false);

}  // namespace wavhost
