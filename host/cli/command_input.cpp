/*
 * Turns a command's file argument into a path, a display name and the header details that later
 * steps need, then opens the file through the module. Resolve has to succeed first, because it
 * fills the members that WarnSizes and OpenDescribed read. Failures are worded around Name() and
 * sent out through Complain, so callers only pass on the result.
 */
#include "command_input.h"

#include "cli_common.h"
#include "file_kind.h"
#include "format_names.h"
#include "interrupt.h"

namespace wavhost {

std::string RefusalText(const std::string& name, const std::string& what, const std::string& reason) {
    return name + " is " + what + "; the module refuses it: " + reason;
}

bool CommandInput::Resolve(const std::string& argument, std::string* error) {
    if (!file_.Resolve(argument, error)) return false;
    // A failed walk does not fail Resolve: riff_ is then empty, the format is not read and
    // riffError_ keeps the reason, so the module can still be tried on the file.
    riff_ = WalkRiff(Path(), &riffError_);
    riffError_ = file_.InTermsOfName(riffError_);
    if (riff_) format_ = ReadWaveFormat(Path(), *riff_);
    return true;
}

std::optional<int> CommandInput::Resolve(const char* command, const std::string& argument) {
    std::string error;
    if (Resolve(argument, &error)) return std::nullopt;
    Complain(command, error);
    // Ctrl-C while standard input was spooled.
    return Interrupted() ? kExitCancelled : kExitFailure;
}

void CommandInput::WarnSizes(const char* command) const {
    if (!riff_) return;
    for (const std::string& warning : SizeWarnings(*riff_))
        Complain(command, "warning: " + Name() + ": " + warning);
}

bool CommandInput::OpenDescribed(host_app::ImportedFile& file, const char* command) const {
    const int32_t opened = file.Open(Path());
    if (opened != wave_import::resOk) {
        Complain(command, OpenFailure(Name(), opened, false));
        return false;
    }
    const int32_t described = file.Describe(0);
    if (described != wave_import::resOk) {
        Complain(command,
                 RefusalText(Name(), FileDescription(Path(), riff_, format_), ResultText(described)));
        return false;
    }
    return true;
}

}  // namespace wavhost
