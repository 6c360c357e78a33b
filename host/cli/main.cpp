// wavhost: the host application's command line. It loads the module and
// drives it through the selectors as a host does.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "interrupt.h"
#include "standard_output.h"

namespace {

using wavhost::CommandLine;

// The selected command, for naming it in messages; the program's name when
// none was reached.
std::string CommandName(const CLI::App& app) {
    const auto selected = app.get_subcommands();
    return selected.empty() ? std::string() : selected.front()->get_name();
}

// A command line that does not parse: the reason, a pointer to the help that
// would have helped, and exit code 2.
int ParseFailure(const CLI::App& app, const CLI::ParseError& error) {
    const std::string command = CommandName(app);
    if (command.empty()) {
        const auto extras = app.remaining();
        const bool unknownCommand = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr &&
                                    !extras.empty() && extras.front().rfind("-", 0) != 0;
        if (unknownCommand) {
            std::fprintf(stderr, "wavhost: unknown command '%s'\n", extras.front().c_str());
        } else {
            std::fprintf(stderr, "wavhost: %s\n", error.what());
        }
        std::fprintf(stderr, "Try 'wavhost --help'.\n");
        return wavhost::kExitUsage;
    }
    return wavhost::UsageError(command.c_str(), error.what());
}

void AddHelpCommand(CLI::App& app, CommandLine& line) {
    CLI::App* help =
        wavhost::AddCommand(app, "help", "describe a command", "Prints the help of COMMAND, or this list.");
    auto topic = std::make_shared<std::string>();
    help->add_option("COMMAND", *topic, "the command to describe")->type_name("");
    help->callback([&app, &line, topic] {
        line.run = [&app, topic]() -> int {
            if (topic->empty()) {
                // The program's own list: App::help() describes the command
                // chosen, which is help itself.
                std::fputs(
                    app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(),
                    stdout);
                return wavhost::kExitOk;
            }
            CLI::App* command = nullptr;
            try {
                command = app.get_subcommand(*topic);
            } catch (const CLI::OptionNotFound&) {
            }
            if (command == nullptr || *topic == "help") {
                std::fprintf(stderr, "wavhost: unknown command '%s'\nTry 'wavhost --help'.\n",
                             topic->c_str());
                return wavhost::kExitUsage;
            }
            std::fputs(command->help(app.get_name()).c_str(), stdout);
            return wavhost::kExitOk;
        };
    });
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (wavhost decode - -o - | head) makes a write
    // fail with EPIPE instead of killing the process, so that the command
    // still removes its temporary files; it then exits quietly with 141, the
    // status a shell shows for a filter that SIGPIPE ended.
    std::signal(SIGPIPE, SIG_IGN);
    CommandLine line;
    CLI::App app("Loads the WAVE importer module and drives it through its entry point.", "wavhost");
    app.formatter(std::make_shared<wavhost::HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", "wavhost " WAVHOST_VERSION, "print the version");
    app.add_option("--module", line.global.modulePath,
                   "the module file (default: the one beside the host library)")
        ->type_name("PATH");
    // Options a command does not know go to the program, so --module may
    // stand before or after the command's name.
    app.fallthrough();
    app.require_subcommand(0, 1);

    wavhost::AddTypesCommand(app, line);
    wavhost::AddInfoCommand(app, line);
    wavhost::AddDecodeCommand(app, line);
    wavhost::AddTrimCommand(app, line);
    wavhost::AddTimeCodeCommand(app, line);
    wavhost::AddMetaCommand(app, line);
    wavhost::AddWaveformCommand(app, line);
    wavhost::AddRepairCommand(app, line);
    wavhost::AddMd5Command(app, line);
    wavhost::AddCueCommand(app, line);
    wavhost::AddCheckCommand(app, line);
    AddHelpCommand(app, line);
    app.footer("'wavhost COMMAND --help' describes each command.");

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return wavhost::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        const int code = app.exit(success);
        // --help and --version into a full disk fail as every output does.
        std::string outputError;
        if (!wavhost::FinishStandardOutput(&outputError)) return wavhost::kExitReaderGone;
        if (!std::cout || !outputError.empty()) {
            std::fprintf(stderr, "wavhost: %s\n",
                         outputError.empty() ? "cannot write standard output" : outputError.c_str());
            return wavhost::kExitFailure;
        }
        return code;
    } catch (const CLI::ParseError& error) {
        return ParseFailure(app, error);
    }
    if (!line.run) {
        std::fputs(app.help().c_str(), stderr);
        return wavhost::kExitUsage;
    }
    // No input may end the process by an exception: whatever escapes a
    // command is reported as that command's failure.
    const std::string command = CommandName(app);
    try {
        const int code = line.run();
        std::string outputError;
        if (!wavhost::FinishStandardOutput(&outputError)) return wavhost::kExitReaderGone;
        if (!outputError.empty()) {
            wavhost::Complain(command.c_str(), outputError);
            if (code == wavhost::kExitOk) return wavhost::kExitFailure;
        }
        // Stopped by a kill or a hang-up: the shell's code for that signal.
        if (code == wavhost::kExitCancelled && wavhost::InterruptSignal() != 0)
            return 128 + wavhost::InterruptSignal();
        return code;
    } catch (const std::bad_alloc&) {
        wavhost::Complain(command.c_str(), "out of memory");
    } catch (const std::exception& error) {
        wavhost::Complain(command.c_str(), std::string("unexpected failure: ") + error.what());
    }
    return wavhost::kExitFailure;
}
