/*
 * Builds the command-line grammar on CLI11: subcommands, shared options, help text and value
 * checks. AddCommand stores a command's prose as its footer, and make_help later prints that
 * footer in the place where the program shows its description. The validators return a message for
 * text they reject and an empty string for text they accept.
 */
#include "command_line.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace wavhost {

// CLI11 writes the parsed values through recursive and jobs, so both variables must outlive
// parsing. A 0 for jobs passes the check and is left to the caller to interpret.
void AddCollectionOptions(CLI::App* command, bool* recursive, unsigned* jobs) {
    command->add_flag(
        "-r,--recursive", *recursive,
        "take the WAVE files (.wav .wave .bwf .rf64 .bw64) of every folder among FILE and below, "
        "in order of their names");
    command->add_option("-j,--jobs", *jobs, "files handled at once (default, or 0: one a processor)")
        ->type_name("N")
        ->check(WholeNumber("a number of files", 1024));
}

CLI::App* AddCommand(CLI::App& app, const char* name, const char* summary, const char* prose) {
    CLI::App* command = app.add_subcommand(name, summary);
    command->footer(prose);
    command->group("Commands");
    return command;
}

HelpFormatter::HelpFormatter() {
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Arguments");
    column_width(24);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::ostringstream out;
    out << make_usage(app, name) << "\n";
    // A command's footer holds its prose; the program's closes the list.
    const bool program = app->get_parent() == nullptr;
    out << (program ? app->get_description() : app->get_footer()) << "\n";
    out << make_positionals(app);
    out << make_groups(app, mode);
    out << make_subcommands(app, mode);
    if (program) out << "\n" << app->get_footer() << "\n";
    return out.str();
}

CLI::Validator WholeNumber(const char* what, uint64_t max) {
    // Copied into the lambda, which outlives this call and must not depend on the caller's
    // pointer.
    const std::string noun = what;
    return CLI::Validator(
        [noun, max](std::string& text) -> std::string {
            const auto value = ParseUnsigned(text.c_str());
            if (!value) return "needs " + noun + ", not '" + text + "'";
            if (*value > max) return "needs " + noun + " of at most " + std::to_string(max) + ", not " + text;
            return {};
        },
        "", "whole number");
}

CLI::Validator NumberBetween(const char* what, double min, double max, bool whole) {
    const std::string noun = what;
    // A stream prints 1.0 as 1, where std::to_string would give 1.000000.
    std::ostringstream range;
    range << "from " << min << " to " << max;
    const std::string bounds = range.str();
    return CLI::Validator(
        [noun, min, max, whole, bounds](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // For empty text strtod also ends on the terminating NUL, so that case needs its own
            // test; isfinite drops inf and nan. With whole set, 2.0 passes and 2.5 does not.
            if (text.empty() || *end != '\0' || !std::isfinite(value) ||
                (whole && value != std::floor(value)))
                return "needs " + noun + " " + bounds + ", not '" + text + "'";
            if (value < min || value > max) return "needs " + noun + " " + bounds + ", not " + text;
            return {};
        },
        "", "number");
}

}  // namespace wavhost
