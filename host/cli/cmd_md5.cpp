// wavhost md5: the MD5 of each file's audio bytes, printed, embedded in an
// "MD5 " chunk through the metadata selectors, or checked against the one
// embedded.
#include <cstdio>
#include <string>
#include <vector>

#include "audio_checksum.h"
#include "commands.h"
#include "file_kind.h"
#include "input_file.h"
#include "interrupt.h"
#include "riff_walk.h"
#include "size_repair.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "  wavhost md5 FILE... [--embed | --verify]\n"
    "\n"
    "Prints the MD5 of each FILE's audio: the bytes of its data chunk, not its\n"
    "header, so no metadata edit changes it (ffmpeg's -map 0:a -c copy -f md5\n"
    "hashes the same bytes). --embed also stores it in the file's \"MD5 \" chunk\n"
    "of 16 bytes, changed in place as meta --set changes an item. --verify\n"
    "checks each file's audio against its embedded checksum: a file without\n"
    "one, or whose audio no longer matches it, is named on stderr and the exit\n"
    "code is 1. FILE - reads standard input (not with --embed).";

struct Md5Options {
    std::vector<std::string> files;
    bool embed = false;
    bool verify = false;
};

// Stores the checksum through the module's metadata selector, the crash-safe
// edit every item takes.
bool Embed(const GlobalOptions& global, const std::string& path, const std::string& name, const Md5& digest) {
    auto session = Session::Start(global.modulePath);
    if (!session) return false;
    int32_t result = wave_import::resOk;
    {
        host_app::ImportedFile file(session->GetHost(), session->Module());
        const int32_t opened = file.Open(path, true);
        if (opened != wave_import::resOk) {
            Complain("md5", OpenFailure(name, opened, true));
            return false;
        }
        result = file.SetMetadata(host_app::FourCC(kMd5ChunkId),
                                  std::vector<uint8_t>(digest.begin(), digest.end()));
    }
    if (result != wave_import::resOk) {
        const std::string hint = EditRefusalHint(path, result);
        Complain("md5", name + ": embedding the checksum: " + MediaResultText(result) +
                            (hint.empty() ? "" : ": " + hint));
        return false;
    }
    return true;
}

// One file; false when it failed or did not match.
bool ChecksumFile(const Md5Options& options, const GlobalOptions& global, const std::string& argument) {
    InputFile input;
    std::string error;
    if (!input.Resolve(argument, &error)) {
        Complain("md5", error);
        return false;
    }
    const std::string& name = input.Name();
    if (options.embed && input.Spooled()) {
        Complain("md5", "--embed changes FILE, which must be a regular file, not " + name);
        return false;
    }
    const auto riff = WalkRiff(input.Path(), &error);
    if (!riff) {
        Complain("md5", error);
        return false;
    }
    const auto digest = AudioMd5(input.Path(), *riff, &error);
    if (!digest) {
        Complain("md5", error);
        return false;
    }
    const std::string text = Md5Text(*digest);
    if (options.verify) {
        const auto embedded = EmbeddedMd5(input.Path(), *riff);
        if (!embedded) {
            Complain("md5", name + ": no embedded checksum (an \"MD5 \" chunk of 16 bytes)");
            return false;
        }
        if (*embedded != *digest) {
            Complain("md5", name + ": MISMATCH: the embedded checksum is " + Md5Text(*embedded) +
                                ", the audio's is " + text);
            return false;
        }
        std::printf("%s: OK %s\n", name.c_str(), text.c_str());
        return true;
    }
    if (options.embed && !Embed(global, input.Path(), name, *digest)) return false;
    std::printf("%s  %s\n", text.c_str(), name.c_str());
    return true;
}

int RunMd5(const Md5Options& options, const GlobalOptions& global) {
    if (options.files.empty()) return UsageError("md5", "expects a FILE");
    if (options.embed && options.verify) return UsageError("md5", "--embed and --verify exclude each other");
    InterruptScope interruptible;
    bool allOk = true;
    for (const std::string& file : options.files) {
        allOk = ChecksumFile(options, global, file) && allOk;
        if (Interrupted()) {
            Complain("md5", "interrupted");
            return kExitCancelled;
        }
    }
    return allOk ? kExitOk : kExitFailure;
}

}  // namespace

void AddMd5Command(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "md5", "checksum of the audio: print, embed or verify", kProse);
    auto options = std::make_shared<Md5Options>();
    command->add_option("FILE", options->files, "the files whose audio is hashed")->type_name("");
    command->add_flag("--embed", options->embed, "store the checksum in the file's \"MD5 \" chunk");
    command->add_flag("--verify", options->verify, "check the audio against the embedded checksum");
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunMd5(*options, line.global); }; });
}

}  // namespace wavhost
