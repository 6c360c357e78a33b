// wavhost timecode: a file's five time code strings, read or written
// through selectors 52 and 53.

#include <cstdio>
#include <cstring>
#include <string>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "command_input.h"
#include "commands.h"
#include "corvex/time_code.h"
#include "descriptive_metadata.h"
#include "edit_open.h"
#include "file_kind.h"
#include "format_names.h"
#include "input_file.h"
#include "interrupt.h"
#include "json_out.h"
#include "loudness_store.h"
#include "riff_walk.h"
#include "size_repair.h"
#include "target_checks.h"
#include "time_code_input.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "  wavhost timecode FILE [--json]\n"
    "  wavhost timecode FILE --set S1 S2 S3 S4 S5\n"
    "  wavhost timecode FILE [--set] [--start TC] [--rate RATE] [--tape NAME]\n"
    "                        [--origination WHEN] [--description TEXT]\n"
    "  wavhost timecode FILE --write-loudness\n"
    "\n"
    "Prints the five time code strings of FILE, or writes them: all five after\n"
    "--set, or those named, keeping the others. The strings are the start\n"
    "(HH:MM:SS:FF, ';' before the frames at a drop-frame rate), the frame rate\n"
    "(23.976, 24, 25, 29.97, 29.97 DF, 30, 50, 59.94, 59.94 DF, 60), the tape or\n"
    "reel, the origination date and time (yyyy-mm-dd hh:mm:ss) and the\n"
    "description. A start at its rate also goes into the file's broadcast\n"
    "extension, where other programs read it. FILE is changed in place, held\n"
    "against other writers until written; a failure leaves the old time code.\n"
    "The strings hold at most 17, 17, 39, 39 and 255 characters; longer ones\n"
    "are cut.\n"
    "--write-loudness measures FILE as info --loudness does and stores the\n"
    "figures in the loudness fields of its broadcast extension, beside its time\n"
    "reference, as meta --write-loudness does.";

struct TimeCodeOptions {
    std::vector<std::string> arguments;  // FILE, then the five strings of --set
    bool set = false;
    bool json = false;
    bool writeLoudness = false;
    // The strings by name; those given replace the file's, the others stay.
    std::array<std::optional<std::string>, 5> named;
    double wait = kDefaultEditWaitSeconds;
};

// The option of each string, in the library's order.
constexpr std::array<const char*, 5> kOptionNames = {"--start", "--rate", "--tape", "--origination",
                                                     "--description"};

// Place and size of one string in the record, so that loops can reach the five separate members by
// index.
struct Field {
    std::size_t offset;
    std::size_t capacity;  // with the NUL
};

// Where the five strings stand in TimeCodeRecord.
const Field kFields[5] = {
    {offsetof(wave_import::TimeCodeRecord, string1), sizeof(wave_import::TimeCodeRecord::string1)},
    {offsetof(wave_import::TimeCodeRecord, string2), sizeof(wave_import::TimeCodeRecord::string2)},
    {offsetof(wave_import::TimeCodeRecord, string3), sizeof(wave_import::TimeCodeRecord::string3)},
    {offsetof(wave_import::TimeCodeRecord, string4), sizeof(wave_import::TimeCodeRecord::string4)},
    {offsetof(wave_import::TimeCodeRecord, string5), sizeof(wave_import::TimeCodeRecord::string5)},
};

std::string ReadField(const wave_import::TimeCodeRecord& record, int i) {
    const char* text = reinterpret_cast<const char*>(&record) + kFields[i].offset;
    // The length is bounded by the field, so a string that fills it without a NUL is still read
    // only to the field's end.
    return std::string(text, strnlen(text, kFields[i].capacity));
}

void WriteField(wave_import::TimeCodeRecord& record, int i, const std::string& value) {
    char* text = reinterpret_cast<char*>(&record) + kFields[i].offset;
    // One byte is kept back for the NUL: a field of 18 bytes takes 17 characters and drops the
    // rest. Bytes after the NUL are left as they were, so the caller starts from a zeroed record.
    const std::size_t length = std::min(value.size(), kFields[i].capacity - 1);
    std::memcpy(text, value.data(), length);
    text[length] = '\0';
}

void WarnIfCut(int i, const std::string& value) {
    if (value.size() < kFields[i].capacity) return;
    Complain("timecode", "string " + std::to_string(i + 1) + " is cut to " +
                             std::to_string(kFields[i].capacity - 1) + " characters");
}

// Sets the strings given through the library on a handle of the tool's own,
// beside the module's reader.
int32_t UpdateNamedStrings(const std::string& path, const std::array<std::optional<std::string>, 5>& named) {
    TimeCodeBlock block{};
    char* const fields[5] = {block.string1, block.string2, block.string3, block.string4, block.string5};
    uint32_t mask = 0;
    for (int i = 0; i < 5; ++i) {
        if (!named[i]) continue;
        WarnIfCut(i, *named[i]);
        // The module's record limits, which are narrower than the block's.
        const std::size_t length = std::min(named[i]->size(), kFields[i].capacity - 1);
        std::memcpy(fields[i], named[i]->data(), length);
        mask |= 1u << i;
    }
    return WithOwnHandle(path, true, [&](HANDLE file) { return vfwUpdateTimeData(file, &block, mask); });
}

// Why start and rate cannot be stored: the rate is none the library knows,
// or the start no time code at the rate (fileRate where rate is empty).
std::optional<std::string> TimeCodeInputRefusal(const std::string& start, const std::string& rate,
                                                const std::string& fileRate) {
    // A file that states no rate has its time code at 25 frames a second.
    const std::string used = !rate.empty() ? rate : !fileRate.empty() ? fileRate : "25";
    const std::optional<FrameRate> parsed = ParseFrameRate(used);
    if (!parsed) {
        if (rate.empty()) return std::nullopt;  // the file's own rate is the library's to read
        return "'" + rate + "' is no frame rate: one of " + FrameRateList() + " is expected";
    }
    return TimeCodeRefusal(start, *parsed, used);
}

// What the command line asks of the time code, before the file is opened.
struct TimeCodeRequest {
    bool byName = false;  // strings given by their options
    bool set = false;
    std::string start;  // the start and rate to be written, where given
    std::string rate;
};

TimeCodeRequest RequestOf(const TimeCodeOptions& options) {
    TimeCodeRequest request;
    request.byName =
        std::any_of(options.named.begin(), options.named.end(), [](const auto& s) { return s.has_value(); });
    request.set = options.set || request.byName;
    if (request.byName) {
        request.start = options.named[0].value_or("");
        request.rate = options.named[1].value_or("");
    } else if (request.set && options.arguments.size() == 6) {
        request.start = options.arguments[1];
        request.rate = options.arguments[2];
    }
    return request;
}

// What can be checked without the file is checked before it is opened.
std::optional<int> TimeCodeUsageError(const TimeCodeOptions& options, const TimeCodeRequest& request) {
    const std::size_t positional = options.arguments.size();
    if (request.byName && positional != 1) {
        return UsageError("timecode", "the five strings and --start, --rate, ... do not go together");
    }
    if (!request.byName && (request.set ? positional != 6 : positional != 1)) {
        return UsageError("timecode",
                          request.set ? "--set expects FILE and five strings" : "expects exactly one FILE");
    }
    if (request.set && options.arguments.front() == "-")
        return UsageError("timecode", "a time code write changes FILE in place, which cannot be -");
    if (request.set && !request.rate.empty()) {
        if (const auto refusal = TimeCodeInputRefusal(request.start, request.rate, ""))
            return UsageError("timecode", *refusal + "; the file was not changed");
    }
    return std::nullopt;
}

// The file's time code as read, or how a read or write ended.
struct TimeCodeOutcome {
    int32_t result = wave_import::resOk;
    wave_import::TimeCodeRecord record{};
    bool rateAssumed = false;
    std::string systemReason;  // the system's words for an I/O failure
};

TimeCodeOutcome ReadTimeCode(host_app::ImportedFile& file, const std::string& path) {
    TimeCodeOutcome outcome;
    outcome.result = file.GetTimeCode(outcome.record);
    if (outcome.result == wave_import::resOk) {
        std::string walkError;
        outcome.rateAssumed =
            TimeCodeRateAssumed(ReadField(outcome.record, 1), ReadIxml(file), WalkRiff(path, &walkError));
    }
    return outcome;
}

// Writes the strings asked for into the file opened for the edit; a usage
// error where the start is no time code at the file's own rate.
std::variant<TimeCodeOutcome, int> WriteTimeCode(host_app::ImportedFile& file, const std::string& path,
                                                 const TimeCodeOptions& options,
                                                 const TimeCodeRequest& request) {
    TimeCodeOutcome outcome;
    // A start without a rate is checked at the file's rate. Strings not
    // named are the library's to keep, read under the write's hold.
    if (request.rate.empty() && !request.start.empty()) {
        outcome.result = file.GetTimeCode(outcome.record);
        if (outcome.result == wave_import::resOk || outcome.result == kVfwNotFound) {
            if (const auto refusal = TimeCodeInputRefusal(request.start, "", ReadField(outcome.record, 1)))
                return UsageError("timecode", *refusal + "; the file was not changed");
            outcome.result = wave_import::resOk;
        }
    }
    if (outcome.result != wave_import::resOk) return outcome;
    if (request.byName) {
        // The strings named change and the others stay as the file has
        // them when the write holds it, so that two updates at once both
        // stand: the library reads and writes under one hold.
        outcome.result = UpdateNamedStrings(path, options.named);
        if (outcome.result == kVfwIoError) outcome.systemReason = LastSystemError();
        return outcome;
    }
    outcome.record = wave_import::TimeCodeRecord{};
    outcome.record.valid = wave_import::kRecordValid;
    for (int i = 0; i < 5; ++i) {
        const std::string& value = options.arguments[std::size_t(1 + i)];
        WarnIfCut(i, value);
        WriteField(outcome.record, i, value);
    }
    outcome.result = file.SetTimeCode(outcome.record);
    // Before the close, which leaves a reason of its own.
    if (outcome.result == wave_import::resIoFailed || outcome.result == kVfwIoError)
        outcome.systemReason = LastSystemError();
    return outcome;
}

// A file that is no WAVE file at all is named for what it is.
void ComplainOfFailure(const std::string& name, const std::string& path, bool set,
                       const TimeCodeOutcome& outcome) {
    std::string riffError;
    const std::optional<RiffFile> riff = WalkRiff(path, &riffError);
    const std::string hint = set ? EditRefusalHint(path, outcome.result) : std::string();
    const std::string reason = MediaResultText(outcome.result) +
                               (outcome.systemReason.empty() ? "" : ": " + outcome.systemReason) +
                               (hint.empty() ? "" : ": " + hint) + (set ? "; the old time code stays" : "");
    Complain("timecode", riff && riff->form == "WAVE"
                             ? name + ": " + reason
                             : RefusalText(name, FileDescription(path, riff, std::nullopt), reason));
}

void PrintTimeCode(const std::string& name, bool json, const TimeCodeOutcome& outcome) {
    if (json) {
        Json strings = Json::array();
        for (int i = 0; i < 5; ++i) strings.push_back(ReadField(outcome.record, i));
        Json out{{"file", name}, {"strings", strings}};
        for (int i = 0; i < 5; ++i) out[kTimeCodeNames[i]] = ReadField(outcome.record, i);
        out["rate_assumed"] = outcome.rateAssumed;
        PrintJson(out);
        return;
    }
    for (int i = 0; i < 5; ++i) {
        const std::string value = i == 1 ? RateShown(ReadField(outcome.record, i), outcome.rateAssumed)
                                         : ReadField(outcome.record, i);
        std::printf("%-11s : %s\n", kTimeCodeNames[i], value.c_str());
    }
}

int RunTimeCode(const TimeCodeOptions& options, const GlobalOptions& global) {
    const TimeCodeRequest request = RequestOf(options);
    if (options.writeLoudness) {
        if (request.set || options.json || options.arguments.size() > 1)
            return UsageError("timecode", "--write-loudness goes alone");
        return WriteLoudness(options.arguments.empty() ? "" : options.arguments.front(), options.wait, global,
                             "timecode");
    }
    if (const std::optional<int> usage = TimeCodeUsageError(options, request)) return *usage;

    InterruptScope interruptible;
    InputFile input;
    std::string error;
    std::string edited;
    if (request.set ? !CheckEditTarget(options.arguments.front(), &edited, &error)
                    : !input.Resolve(options.arguments.front(), &error)) {
        Complain("timecode", error);
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    const std::string& name = request.set ? options.arguments.front() : input.Name();
    // The library changes FILE in place, held against other writers from its
    // read to its last write; a write that fails is undone.
    const std::string& path = request.set ? edited : input.Path();

    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    TimeCodeOutcome outcome;
    {
        host_app::ImportedFile file(session->GetHost(), session->Module());
        const int32_t opened =
            request.set ? OpenForEdit(file, path, name, options.wait, "timecode") : file.Open(path);
        if (opened != wave_import::resOk) {
            if (!request.set) Complain("timecode", OpenFailure(name, opened, false));
            return Interrupted() ? kExitCancelled : kExitFailure;
        }
        if (!request.set) {
            outcome = ReadTimeCode(file, path);
        } else {
            auto written = WriteTimeCode(file, path, options, request);
            if (const int* usage = std::get_if<int>(&written)) return *usage;
            outcome = std::get<TimeCodeOutcome>(std::move(written));
        }
    }
    if (outcome.result != wave_import::resOk) {
        ComplainOfFailure(name, path, request.set, outcome);
        return kExitFailure;
    }
    if (request.set) {
        if (options.json)
            PrintJson(Json{{"result", outcome.result}, {"message", host_app::ResultMessage(outcome.result)}});
        return kExitOk;
    }
    PrintTimeCode(name, options.json, outcome);
    return kExitOk;
}

}  // namespace

void AddTimeCodeCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "timecode", "read or write a file's time code", kProse);
    auto options = std::make_shared<TimeCodeOptions>();
    command->add_option("FILE", options->arguments, "the file, and after it the five strings of --set")
        ->type_name("");
    command->add_flag("--set", options->set, "write the five strings that follow FILE, or those named");
    const char* helps[5] = {"the start time code, HH:MM:SS:FF (HH:MM:SS;FF at a drop-frame rate)",
                            "the frame rate: 23.976, 24, 25, 29.97, 29.97 DF, 30, 50, 59.94, 59.94 DF or 60",
                            "the tape or reel name", "the origination date and time, yyyy-mm-dd hh:mm:ss",
                            "the description"};
    const char* types[5] = {"TC", "RATE", "NAME", "WHEN", "TEXT"};
    for (int i = 0; i < 5; ++i) {
        command->add_option(kOptionNames[i], options->named[i], helps[i])->type_name(types[i]);
    }
    command->add_flag("--json", options->json, "print JSON instead of text");
    command->add_flag("--write-loudness", options->writeLoudness,
                      "measure the loudness (EBU R 128) and store it in the broadcast extension's version 2 "
                      "fields");
    command
        ->add_option("--wait", options->wait,
                     "when writing, seconds to wait while another program holds FILE (default 5)")
        ->type_name("SECONDS")
        ->check(NumberBetween("seconds", 0, 86400));
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunTimeCode(*options, line.global); }; });
}

}  // namespace wavhost
