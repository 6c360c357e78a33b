// wavhost cue: the cue points of a file, listed, or one added, removed or
// relabelled in place by the media library.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "conformance.h"
#include "corvex/cue_points.h"
#include "corvex/time_code.h"
#include "descriptive_metadata.h"
#include "edit_open.h"
#include "file_kind.h"
#include "input_file.h"
#include "interrupt.h"
#include "json_out.h"
#include "size_repair.h"
#include "target_checks.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "  wavhost cue FILE [--json]\n"
    "  wavhost cue FILE --add FRAME LABEL [--length FRAMES]\n"
    "  wavhost cue FILE --remove ID\n"
    "  wavhost cue FILE --set ID LABEL\n"
    "\n"
    "Lists the cue points of FILE (the \"cue \" chunk) with their labels and\n"
    "regions (the LIST \"adtl\" chunk), as info shows them. --add puts a point at\n"
    "FRAME (counted from the first frame of the audio) with the smallest\n"
    "identifier no point has; with --length it marks a region of FRAMES frames\n"
    "from there. --remove takes the point ID out with its label, region and\n"
    "notes; --set gives it LABEL. An empty LABEL means no label. A frame or a\n"
    "region past the end of the audio, an ID the file has no point of, and a\n"
    "LABEL that is not UTF-8 on one line are refused (exit code 2) before the\n"
    "file is touched. FILE is changed in place, held against other writers;\n"
    "readers see the old points or the new ones whenever the edit stops, and\n"
    "every other chunk keeps its bytes.";

// The command line as typed. add and set hold two strings when given and none otherwise; numbers
// stay text until ParseRequest reads them, so that it can quote a bad one in its message.
struct CueOptions {
    std::string file;
    std::vector<std::string> add;
    std::optional<std::string> remove;
    std::vector<std::string> set;
    std::optional<std::string> length;
    bool json = false;
    double wait = kDefaultEditWaitSeconds;
};

enum class Action { kList, kAdd, kRemove, kSet };

// What the command line asks, its numbers parsed.
struct Request {
    // The action decides which other fields count: frame, length and label for kAdd, id for
    // kRemove, id and label for kSet, none for kList.
    Action action = Action::kList;
    uint64_t frame = 0;
    uint32_t id = 0;
    std::optional<uint64_t> length;
    std::string label;
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Copies the library's markers into the entries that PrintCuePoints and CuePointsJson take, in the
// sheet's order.
std::vector<CueEntry> Entries(const corvex::CueSheet& sheet) {
    std::vector<CueEntry> entries;
    for (const corvex::CueMarker& m : sheet.markers)
        entries.push_back(CueEntry{m.id, m.frame, m.label, m.regionLength});
    return entries;
}

// A label is shown on one line of the listing, and stored with no code page
// named: UTF-8 without control characters.
std::optional<std::string> LabelRefusal(const std::string& label) {
    // Line ends are looked for separately from InvalidTextAt, and the earlier of the two places is
    // reported. The offset counts from 0: in "ab\ncd" the line end is byte 2.
    std::optional<std::size_t> at = InvalidTextAt(label);
    const std::size_t lineEnd = label.find_first_of("\r\n");
    if (lineEnd != std::string::npos && (!at || lineEnd < *at)) at = lineEnd;
    if (!at) return std::nullopt;
    return "the label is not text on one line: byte " + std::to_string(*at) +
           " is not UTF-8 or is a control character";
}

// The request, or the usage error's exit code in *exit.
std::optional<Request> ParseRequest(const CueOptions& options, int* exit) {
    // Prints the message, leaves the exit code in *exit and yields nullopt, so that a refusal is a
    // single return statement.
    auto refuse = [&](const std::string& message) {
        *exit = UsageError("cue", message);
        return std::nullopt;
    };
    // add and set take exactly two values, so an empty vector means the option was not given. An
    // empty label still counts, as the vector then holds an empty string.
    const int actions =
        int(!options.add.empty()) + int(options.remove.has_value()) + int(!options.set.empty());
    if (options.file.empty()) return refuse("expects one FILE");
    if (actions > 1) return refuse("--add, --remove and --set go one at a time");
    if (options.length && options.add.empty()) return refuse("--length goes with --add");
    Request request;
    // Complains and sets *exit itself where the text is no number; its callers just return
    // nullopt.
    auto number = [&](const std::string& text, const char* what) -> std::optional<uint64_t> {
        const auto value = ParseUnsigned(text.c_str());
        if (!value) *exit = UsageError("cue", std::string(what) + " is a whole number, not '" + text + "'");
        return value;
    };
    if (!options.add.empty()) {
        request.action = Action::kAdd;
        const auto frame = number(options.add[0], "FRAME");
        if (!frame) return std::nullopt;
        request.frame = *frame;
        request.label = options.add[1];
        if (options.length) {
            const auto length = number(*options.length, "--length");
            if (!length) return std::nullopt;
            // A length of 0 is refused here, so that a length in the request always marks a region
            // of one frame or more.
            if (*length == 0) return refuse("a region holds at least one frame; --length 0 marks none");
            request.length = *length;
        }
    } else if (options.remove || !options.set.empty()) {
        // Removing and relabelling share a branch because both start from an ID; just one of them
        // is given, as the count of actions above made sure.
        request.action = options.remove ? Action::kRemove : Action::kSet;
        const std::string& given = options.remove ? *options.remove : options.set[0];
        const auto id = number(given, "ID");
        if (!id) return std::nullopt;
        // ParseUnsigned reads 64 bits. Without this test 4294967296 would be cut to 0 below and
        // name a different point.
        if (*id > UINT32_MAX)
            return refuse("ID " + given + " is past the 32 bits a cue point's identifier has");
        request.id = uint32_t(*id);
        if (!options.set.empty()) request.label = options.set[1];
    }
    if (const auto refusal = LabelRefusal(request.label))
        return refuse(*refusal + "; the file was not changed");
    // Checked after the action is known, since a listing may be given "-" and passes it on to
    // InputFile.
    if (request.action != Action::kList && options.file == "-")
        return refuse("changing cue points changes FILE, which cannot be -");
    return request;
}

void PrintSheet(const std::string& name, const corvex::CueSheet& sheet, bool json) {
    if (json) {
        PrintJson(Json{{"file", name}, {"cue_points", CuePointsJson(Entries(sheet))}});
        return;
    }
    PrintCuePoints(Entries(sheet), stdout, /*always=*/true);
}

int ListCuePoints(const CueOptions& options) {
    InputFile input;
    std::string error;
    if (!input.Resolve(options.file, &error)) {
        Complain("cue", error);
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    const std::u16string wide = host_app::ToUtf16(input.Path());
    // Sharing for writing lets the listing open a file that another program already has open to
    // write.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Taken before anything else runs, because a later system call may replace the last error.
        const std::string reason = LastSystemError();
        Complain("cue", "cannot open " + input.Name() + (reason.empty() ? "" : ": " + reason));
        return kExitFailure;
    }
    corvex::CueSheet sheet;
    const int32_t status = corvex::ReadCueSheet(file, &sheet);
    // The system error is read before CloseHandle can change it, and just for kVfwIoError: beside
    // another code it could be left over from some earlier call.
    const std::string reason = status == kVfwIoError ? LastSystemError() : std::string();
    CloseHandle(file);
    if (status != kVfwOk) {
        Complain("cue", input.Name() + ": reading the cue points: " + MediaResultText(status) +
                            (reason.empty() ? "" : ": " + reason));
        return kExitFailure;
    }
    PrintSheet(input.Name(), sheet, options.json);
    return kExitOk;
}

// The audio's length in frames, as the module presents the file; nullopt
// after the complaint.
std::optional<uint64_t> FramesOf(const std::string& path, const std::string& name,
                                 const GlobalOptions& global) {
    // The session is declared before the file so that the file is destroyed first, as Session
    // requires. Both are gone when this returns, so the module no longer has the file open when
    // EditCuePoints opens it for the change.
    auto session = Session::Start(global.modulePath);
    if (!session) return std::nullopt;
    host_app::ImportedFile file(session->GetHost(), session->Module());
    const int32_t opened = file.Open(path);
    if (opened != wave_import::resOk) {
        Complain("cue", OpenFailure(name, opened, false));
        return std::nullopt;
    }
    if (const int32_t described = file.Describe(0); described != wave_import::resOk) {
        Complain("cue", name + ": the module refuses its audio: " + ResultText(described));
        return std::nullopt;
    }
    const int64_t frames = file.Info().frameCount;  // the record is packed: copied, never referred to
    // A negative count is taken as no audio, since the cast alone would make it a huge length that
    // any frame fits in.
    return uint64_t(std::max<int64_t>(frames, 0));
}

// Why the point would stand past the audio; nullopt when it fits.
std::optional<std::string> PlacementRefusal(const Request& request, uint64_t frames) {
    const std::string audio = " of the audio (" + std::to_string(frames) + " frames)";
    // A frame equal to the length passes: in a file of 1000 frames a point at 1000 stands right at
    // the end, and 1001 is refused.
    if (request.frame > frames) return "frame " + std::to_string(request.frame) + " is past the end" + audio;
    // Comparing with what is left after the frame avoids a sum that could overflow, and the test
    // above keeps the subtraction from going below zero. With 1000 frames and a point at 900, a
    // region of 100 fits and one of 101 does not.
    if (request.length && *request.length > frames - request.frame) {
        return "a region of " + std::to_string(*request.length) + " frames from frame " +
               std::to_string(request.frame) + " runs past the end" + audio;
    }
    // A point counts its frame, and a region its length, in 32 bits.
    if (request.frame > UINT32_MAX || (request.length && *request.length > UINT32_MAX))
        return "cue points count frames in 32 bits, and frame " + std::to_string(request.frame) +
               " is past them";
    return std::nullopt;
}

// Never empty, which EditCuePoints relies on to tell that the ID was not found.
std::string KnownIds(const corvex::CueSheet& sheet) {
    if (sheet.markers.empty()) return "the file has no cue points";
    std::string ids;
    for (const corvex::CueMarker& m : sheet.markers) ids += (ids.empty() ? "" : ", ") + std::to_string(m.id);
    return "the file has " + ids;
}

// Words the change from the marker that was added, relabelled or, for kRemove, taken out. label
// carries its own leading space, so that an unlabelled point leaves no gap in the sentence.
std::string Done(const Request& request, const corvex::CueMarker& marker) {
    const std::string label = marker.label.empty() ? "" : " " + Quoted(marker.label);
    switch (request.action) {
        case Action::kAdd:
            return "cue point " + std::to_string(marker.id) + " added at frame " +
                   std::to_string(marker.frame) + label +
                   (marker.regionLength ? ", a region of " + std::to_string(*marker.regionLength) + " frames"
                                        : "");
        case Action::kRemove: return "cue point " + std::to_string(marker.id) + " removed";
        case Action::kSet:
            return "cue point " + std::to_string(marker.id) +
                   (marker.label.empty() ? " has no label now" : " labelled" + label);
        // RunCue sends listings to ListCuePoints, so this case is here to keep the switch
        // complete.
        case Action::kList: break;
    }
    return {};
}

// Makes one change in a fixed order: check the target, for --add measure the audio and check the
// placement, open the file for the edit, let the library apply the change, then report. Refusals
// of the request itself return kExitUsage, failures of the file or the library kExitFailure. The
// messages use the name as typed, while the work is done on path.
int EditCuePoints(const CueOptions& options, const Request& request, const GlobalOptions& global) {
    InterruptScope interruptible;
    std::string error;
    std::string path;
    if (!CheckEditTarget(options.file, &path, &error)) {
        Complain("cue", error);
        return kExitFailure;
    }
    const std::string& name = options.file;
    // Just a new point has a place to check against the audio. Removing and relabelling skip this,
    // so they work without loading the module, even on a file whose audio it refuses.
    if (request.action == Action::kAdd) {
        const auto frames = FramesOf(path, name, global);
        // FramesOf has already said what went wrong; what is left is to pick the exit code.
        if (!frames) return Interrupted() ? kExitCancelled : kExitFailure;
        if (const auto refusal = PlacementRefusal(request, *frames)) {
            Complain("cue", name + ": " + *refusal + "; the file was not changed");
            return kExitUsage;
        }
    }
    HANDLE file = OpenHandleForEdit(path, name, options.wait, "cue");
    if (file == INVALID_HANDLE_VALUE) return Interrupted() ? kExitCancelled : kExitFailure;

    // Filled in under the library's hold, from the sheet it read.
    corvex::CueMarker changed;
    // Set when the ID is not in the sheet, and tested below in place of the status.
    std::string unknown;
    // EditCueSheet is given this function to alter the sheet it read; any result but kVfwOk
    // refuses the change. It reports back through changed and unknown, as its return value has
    // room for a code alone.
    const auto change = [&](corvex::CueSheet& sheet) -> int32_t {
        auto& markers = sheet.markers;
        if (request.action == Action::kAdd) {
            // The identifier is chosen from the sheet being edited and not from an earlier
            // reading, so a point added by another program in the meantime cannot take the same
            // one. The casts to 32 bits lose nothing, because PlacementRefusal turned larger
            // values away.
            changed = corvex::MarkerAt(corvex::FreeCueId(sheet), uint32_t(request.frame));
            changed.label = request.label;
            if (request.length) changed.regionLength = uint32_t(*request.length);
            markers.push_back(changed);
            return kVfwOk;
        }
        // Where several points share an identifier, the first one in the sheet is the one changed.
        const auto found = std::find_if(markers.begin(), markers.end(),
                                        [&](const corvex::CueMarker& m) { return m.id == request.id; });
        if (found == markers.end()) {
            unknown = KnownIds(sheet);
            return kVfwNotFound;
        }
        if (request.action == Action::kRemove) {
            // Copied before the erase, which leaves found invalid; Done needs the identifier
            // afterwards.
            changed = *found;
            markers.erase(found);
        } else {
            found->label = request.label;
            // Copied after the new label is in, so that the message shows the new one.
            changed = *found;
        }
        return kVfwOk;
    };
    bool visible = false;
    const int32_t status = corvex::EditCueSheet(file, change, &visible);
    // Read before the calls below, which may replace the system's last error.
    const std::string reason = status == kVfwIoError ? LastSystemError() : std::string();
    corvex::CueSheet after;
    // The points are read back through the same handle before it is closed, so the JSON shows what
    // the file now holds. Without --json the message needs just the changed marker, and nothing is
    // read again.
    const bool reread = status == kVfwOk && options.json && corvex::ReadCueSheet(file, &after) == kVfwOk;
    CloseHandle(file);
    // A missing ID is a usage error with a list of the known ones. Testing unknown and not
    // kVfwNotFound keeps it apart from the same code coming from the library for some other
    // reason.
    if (!unknown.empty()) {
        Complain("cue", name + ": no cue point " + std::to_string(request.id) + " (" + unknown +
                            "); the file was not changed");
        return kExitUsage;
    }
    // A failed edit may still have taken effect: visible tells whether readers already see the new
    // points, and the message says which of the two states the file is in.
    if (status != kVfwOk) {
        const std::string hint = EditRefusalHint(path, status);
        Complain("cue", name + ": changing the cue points: " + MediaResultText(status) +
                            (reason.empty() ? "" : ": " + reason) + (hint.empty() ? "" : ": " + hint) +
                            (visible ? "; the change is in, but the file still holds bytes of the old "
                                       "labels, which the next edit of its cue points clears"
                                     : "; the old cue points stay"));
        return kExitFailure;
    }
    if (options.json) {
        // The edit itself succeeded, but the output asked for cannot be given, so the command
        // fails and says that the change is in; running an --add again would put in a second
        // point.
        if (!reread) {
            Complain("cue", name + ": the change is in, but the cue points could not be read back");
            return kExitFailure;
        }
        PrintSheet(name, after, true);
        return kExitOk;
    }
    std::printf("%s: %s\n", name.c_str(), Done(request, changed).c_str());
    return kExitOk;
}

int RunCue(const CueOptions& options, const GlobalOptions& global) {
    // Overwritten by ParseRequest on every path that returns no request.
    int exit = kExitOk;
    const auto request = ParseRequest(options, &exit);
    if (!request) return exit;
    if (request->action == Action::kList) return ListCuePoints(options);
    return EditCuePoints(options, *request, global);
}

}  // namespace

void AddCueCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "cue", "list or edit a file's cue points and regions", kProse);
    auto options = std::make_shared<CueOptions>();
    command->add_option("FILE", options->file, "the file whose cue points are listed or changed")
        ->type_name("");
    // Exactly two values are demanded here, which is what lets ParseRequest read add[0] and add[1]
    // without checking the size; --set does the same.
    command->add_option("--add", options->add, "add a cue point at FRAME labelled LABEL")
        ->expected(2)
        ->option_text("FRAME LABEL");
    command->add_option("--length", options->length, "with --add, a region of FRAMES frames")
        ->type_name("FRAMES");
    command->add_option("--remove", options->remove, "remove the cue point ID")->type_name("ID");
    command->add_option("--set", options->set, "give the cue point ID the label LABEL")
        ->expected(2)
        ->option_text("ID LABEL");
    command->add_flag("--json", options->json, "print the cue points as JSON");
    command
        ->add_option("--wait", options->wait,
                     "with a change, seconds to wait while another program holds FILE (default 5)")
        ->type_name("SECONDS")
        ->check(NumberBetween("seconds", 0, 86400));
    // options is shared because it outlives this function, while line is held by reference and has
    // to exist until the run. line.global is read when the command runs, not when the callback
    // does, so global options are complete by then.
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunCue(*options, line.global); }; });
}

}  // namespace wavhost
