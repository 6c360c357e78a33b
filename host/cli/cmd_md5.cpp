// wavhost md5: the MD5 of each file's audio bytes, printed, embedded in an
// "MD5 " chunk through the metadata selectors, or checked against the one
// embedded.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio_checksum.h"
#include "commands.h"
#include "edit_open.h"
#include "file_collection.h"
#include "file_kind.h"
#include "input_file.h"
#include "interrupt.h"
#include "ordered_work.h"
#include "progress_bar.h"
#include "riff_walk.h"
#include "size_repair.h"
#include "standard_output.h"
#include "target_checks.h"
#include "text_capture.h"

namespace wavhost {
namespace {

// The 16 bytes and exit code 1 named here restate what ChecksumFile and RunMd5 do, so a change
// there needs a change in this text too.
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

// Filled while the command line is parsed and only read afterwards. Each worker of RunMd5 gets the
// same object by const reference, so nothing may write to it once the work has begun. RunMd5
// refuses embed and verify together, and ChecksumFile relies on that: its verify branch returns
// before the embed step.
struct Md5Options {
    std::vector<std::string> files;
    bool embed = false;
    bool verify = false;
    bool recursive = false;
    unsigned jobs = 0;  // 0: one a processor
    double wait = kDefaultEditWaitSeconds;
};

// Stores the checksum through the module's metadata selector, the crash-safe
// edit every item takes.
bool Embed(Session& session, const Md5Options& options, const std::string& path, const std::string& name,
           const Md5& digest) {
    // Declared outside the block because it is read after the ImportedFile is gone.
    int32_t result = wave_import::resOk;
    {
        // The block ends this object's life before EditRefusalHint is given the same path and
        // before any message is written.
        host_app::ImportedFile file(session.GetHost(), session.Module());
        const int32_t opened = OpenForEdit(file, path, name, options.wait, "md5");
        if (opened != wave_import::resOk) return false;
        // The chunk takes the digest's raw 16 bytes, not the 32 hex digits that Md5Text makes for
        // printing.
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
bool ChecksumFile(const Md5Options& options, Session* session, const std::string& argument, std::FILE* out) {
    // Lives to the end of the function, because the walk, the hash, the lookup of the embedded
    // checksum and the embed all go back to input.Path().
    InputFile input;
    std::string error;
    // An embed is an in-place edit, its file checked as every edit's is:
    // a regular file, reached through links only as the kernel would allow.
    std::string path = argument;
    // Without --embed the test is skipped and path stays the argument as typed, so "-" reaches
    // Resolve unchanged.
    if (options.embed && !CheckEditTarget(argument, &path, &error)) {
        Complain("md5", error);
        return false;
    }
    if (!input.Resolve(path, &error)) {
        Complain("md5", error);
        return false;
    }
    // CheckEditTarget may have put another path in place of the argument, so an embed's messages
    // use what the user typed.
    const std::string name = options.embed ? argument : input.Name();
    // One walk serves both AudioMd5 and EmbeddedMd5, so the audio and the stored checksum are
    // located from the same view of the chunks.
    const auto riff = WalkRiff(input.Path(), &error);
    if (!riff) {
        Complain("md5", error);
        return false;
    }
    // Hashed before the embed. The digest covers the data chunk alone, so adding or changing the
    // "MD5 " chunk afterwards does not make it stale.
    const auto digest = AudioMd5(input.Path(), *riff, &error);
    if (!digest) {
        Complain("md5", error);
        return false;
    }
    const std::string digestText = Md5Text(*digest);
    if (options.verify) {
        // A file without a checksum counts as failed, just like a mismatch; otherwise a run over
        // files never embedded would end as a success.
        const auto embedded = EmbeddedMd5(input.Path(), *riff);
        if (!embedded) {
            Complain("md5", name + ": no embedded checksum (an \"MD5 \" chunk of 16 bytes)");
            return false;
        }
        if (*embedded != *digest) {
            Complain("md5", name + ": MISMATCH: the embedded checksum is " + Md5Text(*embedded) +
                                ", the audio's is " + digestText);
            return false;
        }
        std::fprintf(out, "%s: OK %s\n", name.c_str(), digestText.c_str());
        return true;
    }
    // The session is null unless --embed was given, so it may be dereferenced only behind this
    // test. The digest line below is printed only once the chunk has been stored.
    if (options.embed && !Embed(*session, options, input.Path(), name, *digest)) return false;
    // Digest, two spaces, name: the layout md5sum prints in text mode.
    std::fprintf(out, "%s  %s\n", digestText.c_str(), name.c_str());
    return true;
}

// What one file's work hands to the step that prints it: ChecksumFile's verdict and the output
// line captured from it. Errors go through Complain and are not part of text.
struct Summed {
    bool ok = false;
    std::string text;
};

// Refuses bad option combinations first, then gathers the files and hashes them in parallel.
// Workers only produce Summed values; writing to standard output, the overall verdict and the
// progress bar belong to the second callback.
int RunMd5(const Md5Options& options, const GlobalOptions& global) {
    if (options.files.empty()) return UsageError("md5", "expects a FILE");
    if (options.embed && options.verify) return UsageError("md5", "--embed and --verify exclude each other");
    if (options.embed && std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
        return UsageError("md5", "--embed changes FILE, which cannot be -");
    InterruptScope interruptible;
    const FileCollection collection = CollectFiles(options.files, options.recursive);
    // A path that could not be collected does not stop the rest. With three arguments of which one
    // fails here, the other two are still hashed and printed, and the exit code is still
    // kExitFailure.
    bool allOk = collection.errors.empty();
    for (const std::string& error : collection.errors) Complain("md5", error);
    const std::vector<std::string>& files = collection.files;
    // One host for the process, shared by the files an embed writes at once.
    std::unique_ptr<Session> session;
    if (options.embed) {
        session = Session::Start(global.modulePath);
        if (!session) return kExitFailure;
    }
    ProgressBar bar("files", files.size(), kCollectionBarFrom);
    bar.ShowRate("files");
    RunInOrder<Summed>(
        files.size(), options.jobs != 0 ? options.jobs : Processors(),
        [&](std::size_t i) {
            // Runs for several files at once, so it writes to its own Summed and not to allOk or
            // stdout. Capturing the text keeps the lines of different files from mixing.
            Summed summed;
            summed.text = CaptureText(
                [&](std::FILE* out) { return ChecksumFile(options, session.get(), files[i], out); },
                &summed.ok);
            return summed;
        },
        [&](std::size_t i, Summed& summed) {
            // Once false it stays false: results true, false, true end as false.
            allOk = summed.ok && allOk;
            std::fwrite(summed.text.data(), 1, summed.text.size(), stdout);
            // Flushed after each file, so a reader at the end of a pipe gets a result as soon as
            // it is printed.
            FlushStandardOutput();
            bar.Update(i + 1);
        },
        [] { return Interrupted(); });
    // Asked before allOk, which after an interruption speaks only for the files that got their
    // turn.
    if (Interrupted()) {
        Complain("md5", "interrupted");
        return kExitCancelled;
    }
    return allOk ? kExitOk : kExitFailure;
}

}  // namespace

void AddMd5Command(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "md5", "checksum of the audio: print, embed or verify", kProse);
    // CLI11 writes into these fields while parsing and line.run reads them later, both after this
    // function has returned. The shared pointer copied into the lambdas keeps them alive until
    // then.
    auto options = std::make_shared<Md5Options>();
    command->add_option("FILE", options->files, "the files whose audio is hashed")->type_name("");
    command->add_flag("--embed", options->embed, "store the checksum in the file's \"MD5 \" chunk");
    command->add_flag("--verify", options->verify, "check the audio against the embedded checksum");
    AddCollectionOptions(command, &options->recursive, &options->jobs);
    // The default comes from kDefaultEditWaitSeconds, while the help text spells out 5; the two
    // must be changed together.
    command
        ->add_option("--wait", options->wait,
                     "with --embed, seconds to wait while another program holds FILE (default 5)")
        ->type_name("SECONDS")
        ->check(NumberBetween("seconds", 0, 86400));
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunMd5(*options, line.global); }; });
}

}  // namespace wavhost
