// wavhost: the host application's command line. It loads the module and
// drives it through the selectors as a host does.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

using wavhost::GlobalOptions;

struct Command {
    const char* name;
    int (*run)(int, char**, const GlobalOptions&);
    const char* summary;
};

const Command kCommands[] = {
    {"types", wavhost::RunTypes, "the file types the module registers"},
    {"info", wavhost::RunInfo, "describe a file: format, length, chunks, streams"},
    {"decode", wavhost::RunDecode, "import a file through the module into a 32-bit float WAV"},
    {"trim", wavhost::RunTrim, "copy a frame range of a file into a new WAV file"},
    {"timecode", wavhost::RunTimeCode, "read or write a file's time code"},
    {"meta", wavhost::RunMeta, "read or write a metadata item of a file"},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: wavhost [--module PATH] COMMAND [ARGS...]\n"
                 "\n"
                 "Loads the WAVE importer module and drives it through its entry point.\n"
                 "\n"
                 "Commands:\n");
    for (const Command& command : kCommands) std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
    std::fprintf(out,
                 "\n"
                 "Options:\n"
                 "  --module PATH  the module file (default: the one beside the host library)\n"
                 "  -h, --help     show this help\n"
                 "\n"
                 "'wavhost COMMAND --help' describes each command.\n");
}

const Command* FindCommand(const char* name) {
    for (const Command& command : kCommands) {
        if (std::strcmp(command.name, name) == 0) return &command;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    GlobalOptions global;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            PrintUsage(stdout);
            return wavhost::kExitOk;
        }
        if (option == "--module") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "wavhost: option '--module' needs a value\n");
                return wavhost::kExitUsage;
            }
            global.modulePath = argv[++i];
            continue;
        }
        if (option.rfind("--module=", 0) == 0) {
            global.modulePath = option.substr(9);
            continue;
        }
        std::fprintf(stderr, "wavhost: unknown option '%s'\nTry 'wavhost --help'.\n", argv[i]);
        return wavhost::kExitUsage;
    }
    if (i == argc) {
        PrintUsage(stderr);
        return wavhost::kExitUsage;
    }
    if (std::strcmp(argv[i], "help") == 0) {
        if (i + 1 == argc) {
            PrintUsage(stdout);
            return wavhost::kExitOk;
        }
        const Command* command = FindCommand(argv[i + 1]);
        if (command == nullptr) {
            std::fprintf(stderr, "wavhost: unknown command '%s'\nTry 'wavhost --help'.\n", argv[i + 1]);
            return wavhost::kExitUsage;
        }
        char help[] = "--help";
        char* helpArgv[] = {argv[i + 1], help, nullptr};
        return command->run(2, helpArgv, global);
    }
    const Command* command = FindCommand(argv[i]);
    if (command == nullptr) {
        std::fprintf(stderr, "wavhost: unknown command '%s'\nTry 'wavhost --help'.\n", argv[i]);
        return wavhost::kExitUsage;
    }
    return command->run(argc - i, argv + i, global);
}
