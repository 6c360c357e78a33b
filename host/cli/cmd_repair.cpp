// wavhost repair: the RIFF, data, fact and ds64 sizes of a file rewritten to
// what the file holds, in place, by the media library.
#include <cstdio>
#include <string>

#include "commands.h"
#include "corvex/time_code.h"
#include "file_kind.h"
#include "input_file.h"
#include "size_repair.h"
#include "target_checks.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Rewrites the size fields of FILE (RIFF, data, fact, ds64) to what the file\n"
    "holds, in whole frames or whole blocks: for a file written to a pipe, cut\n"
    "short, or left by a recording that stopped before it wrote its sizes.\n"
    "Those files play, but their metadata cannot be set until the sizes agree.\n"
    "No audio byte moves; a last frame or block cut short, which no reader\n"
    "decodes, is cut off. Bytes after the last chunk that another program put\n"
    "there (an ID3v1 tag, sector padding) stay. The file is changed in place and\n"
    "held against other writers; every step leaves a file that plays, and a\n"
    "repair stopped part-way is completed by running it again.\n"
    "--tail-is-audio counts bytes after a data chunk that are no chunk into its\n"
    "audio: a recording whose header was written before the last of its audio.\n"
    "--dry-run says what would change and changes nothing.\n"
    "Exit 0 when repaired or nothing needed it, 1 when FILE cannot be repaired.";

// dryRun chooses between planning and rewriting; tailIsAudio is passed to the library in both
// cases, so a dry run plans under the same rule as the repair.
struct RepairCommandOptions {
    std::string file;
    bool dryRun = false;
    bool tailIsAudio = false;
};

// A dry run and a real repair fill the same RepairPlan by different routes, and the refusal and
// the report below are then drawn from it alone. A file that needs no repair is a success.
int RunRepair(const RepairCommandOptions& options) {
    if (options.file.empty()) return UsageError("repair", "expects one FILE");
    if (options.file == "-") return UsageError("repair", "changes FILE, which cannot be -");
    InputFile input;
    std::string error;
    // A repair changes FILE in place: what it may not change is refused
    // before an open that could wait on a FIFO for ever.
    std::string edited;
    // A dry run skips this test, so a file the user may not change can still be examined. edited
    // is filled only for a real repair, which is why Resolve below chooses between the two paths.
    if (!options.dryRun && !CheckEditTarget(options.file, &edited, &error)) {
        Complain("repair", error);
        return kExitFailure;
    }
    if (!input.Resolve(options.dryRun ? options.file : edited, &error)) {
        Complain("repair", error);
        return kExitFailure;
    }
    const std::string& name = options.dryRun ? input.Name() : options.file;
    // Guards the dry run above all, since it has not been through CheckEditTarget: a plan for
    // spooled input would describe a copy, not a file that can be repaired in place.
    if (input.Spooled()) {
        Complain("repair", "changes FILE, which must be a regular file, not " + name);
        return kExitFailure;
    }
    corvex::RepairOptions repairOptions;
    repairOptions.tailIsAudio = options.tailIsAudio;
    corvex::RepairPlan plan;
    int32_t status = kVfwOk;
    if (options.dryRun) {
        const auto planned = PlanSizeRepair(input.Path(), repairOptions, &error);
        if (!planned) {
            Complain("repair", error);
            return kExitFailure;
        }
        plan = *planned;
        status = plan.refusal == corvex::RepairRefusal::kNone ? kVfwOk : kVfwNotWave;
    } else {
        const std::u16string wide = host_app::ToUtf16(input.Path());
        // OPEN_EXISTING makes the open fail, rather than create an empty file, if the path has
        // gone since it was checked.
        HANDLE file =
            CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Read at once, before another call can replace the system's last error.
            const std::string reason = LastSystemError();
            Complain("repair",
                     "cannot open " + name + " for writing" + (reason.empty() ? "" : ": " + reason));
            return kExitFailure;
        }
        status = corvex::RepairRiffSizes(file, repairOptions, &plan);
        // Taken before CloseHandle, which may set an error of its own, and only for an I/O
        // failure, as with other results the last error may belong to some earlier call.
        const std::string reason = status == kVfwIoError ? LastSystemError() : std::string();
        CloseHandle(file);
        // A failure without a refusal means the work began and stopped, so the message advises
        // running it again. A refusal falls through to the message shared with the dry run.
        if (status != kVfwOk && plan.refusal == corvex::RepairRefusal::kNone) {
            Complain("repair", name + ": " + MediaResultText(status) + (reason.empty() ? "" : ": " + reason) +
                                   "; run repair again to complete it");
            return kExitFailure;
        }
    }
    if (plan.refusal != corvex::RepairRefusal::kNone) {
        Complain("repair", name + " cannot be repaired: " + corvex::RepairRefusalText(plan.refusal));
        return kExitFailure;
    }
    // An empty text is the sign that the sizes already agree. Otherwise the same text completes
    // both "would repair" and "repaired".
    const std::string problem = SizeProblemText(plan);
    if (problem.empty()) {
        std::printf("%s: the sizes agree with the file; nothing to repair\n", name.c_str());
    } else {
        std::printf("%s: %s: %s\n", name.c_str(), options.dryRun ? "would repair" : "repaired",
                    problem.c_str());
    }
    // Reported apart from the sizes, so a file with nothing to repair can still get a line about
    // its trailing bytes.
    const std::string trailing = TrailingText(plan);
    if (!trailing.empty()) {
        std::printf("%s: %s", name.c_str(), trailing.c_str());
        // The option is suggested only for bytes of no recognized kind and where the plan has a
        // data chunk for them to follow. An ID3v1 tag, for instance, should not be counted as
        // audio.
        if (plan.trailing == corvex::TrailingKind::kOther && plan.dataAt != 0)
            std::printf(
                "; if they are audio recorded after the header was written, --tail-is-audio counts them");
        std::printf("\n");
    }
    return kExitOk;
}

}  // namespace

void AddRepairCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command =
        AddCommand(app, "repair", "rewrite a file's RIFF and data sizes to what it holds", kProse);
    auto options = std::make_shared<RepairCommandOptions>();
    command->add_option("FILE", options->file, "the file to repair")->type_name("");
    command->add_flag("--dry-run", options->dryRun, "say what would change; change nothing");
    command->add_flag("--tail-is-audio", options->tailIsAudio,
                      "count bytes after a data chunk that are no chunk into its audio");
    // The inner lambda holds its own copy of the shared pointer, so the options outlive this
    // function. Unlike the other commands it does not need line.global, because RunRepair starts
    // no Session.
    command->callback([&line, options] { line.run = [options] { return RunRepair(*options); }; });
}

}  // namespace wavhost
