// wavhost meta: one metadata item of a file, read or written through
// selectors 23 and 24.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command_input.h"
#include "commands.h"
#include "corvex/broadcast_wave.h"
#include "corvex/time_code.h"
#include "edit_open.h"
#include "file_kind.h"
#include "input_file.h"
#include "interrupt.h"
#include "loudness_store.h"
#include "output_file.h"
#include "riff_walk.h"
#include "size_repair.h"
#include "standard_output.h"
#include "target_checks.h"

namespace wavhost {
namespace {

// The 256 MiB stated here is kMaxItemBytes, so the text and the constant must change together.
constexpr const char kProse[] =
    "  wavhost meta FILE --get TYPE [-o OUT]\n"
    "  wavhost meta FILE --set TYPE --from IN\n"
    "  wavhost meta FILE --set TYPE --text TEXT\n"
    "  wavhost meta FILE --write-loudness\n"
    "\n"
    "Reads the metadata item TYPE of FILE and prints it for reading: a hex dump\n"
    "with the text beside it (an INFO tag's text as it is), wherever standard\n"
    "output goes. Its raw bytes go to a file with -o OUT, or with -o - to\n"
    "standard output for a pipe or a redirection (a terminal is refused, exit\n"
    "code 2). Or sets the item to TEXT or to the bytes of the file IN (- reads\n"
    "standard input).\n"
    "TYPE is four characters ('bext', 'iXML', 'cue '), or an INFO tag by its\n"
    "code or name: INAM title, IART artist, ICMT comment, ICRD date, IGNR\n"
    "genre, ISFT software, ICOP copyright, IPRD album, ITRK track, ... An empty\n"
    "TEXT removes the tag. FILE is changed in place, held against other writers\n"
    "until the item is written; a failure leaves the old item. Items of up to\n"
    "256 MiB pass.\n"
    "--write-loudness measures FILE as info --loudness does and stores the\n"
    "figures in the loudness fields of its broadcast extension ('bext'),\n"
    "raising the extension to version 2 where it is older and keeping its\n"
    "other fields; a file without one gets one.";

// For the plain strings, empty means the option was not given. text is optional instead, because
// an empty TEXT is a real request: it removes an INFO tag.
struct MetaOptions {
    std::string file;
    std::string get;
    std::string set;
    std::string from;
    std::optional<std::string> text;
    std::string out;
    bool writeLoudness = false;
    double wait = kDefaultEditWaitSeconds;
};

// The four characters of TYPE: an INFO name stands for its code.
std::optional<std::string> TypeCode(const std::string& type) {
    // Names are tried before the length test. "title" becomes INAM, "cue " passes as its own four
    // bytes, and "cue" without the space is refused. The length counts bytes, so a non-ASCII
    // character counts more than once in UTF-8.
    if (const auto code = corvex::InfoCodeByName(type)) return host_app::FourCCText(*code);
    if (type.size() == 4) return type;
    return std::nullopt;
}

// Items pass through the selectors whole, in one buffer of the 32-bit
// process; larger ones are refused rather than allowed to exhaust it.
constexpr uint64_t kMaxItemBytes = uint64_t(256) << 20;
// Most items are short texts; a larger one is asked for again at its size.
constexpr std::size_t kFirstBufferBytes = 4096;

// For the limit itself this gives "268435456 bytes (256.0 MiB)". The longest result, for the
// largest 64-bit value, is 49 characters, so it fits the buffer.
std::string SizeText(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu bytes (%.1f MiB)", (unsigned long long)bytes,
                  double(bytes) / (1 << 20));
    return text;
}

// atLeast is for a caller that stopped reading at the limit: it knows the size was exceeded but
// not the full size.
std::string TooLarge(const std::string& what, uint64_t bytes, bool atLeast = false) {
    return what + " is " + (atLeast ? "more than " : "") + SizeText(bytes) +
           "; wavhost passes items of up to " + SizeText(kMaxItemBytes);
}

// Prints rows of 16 bytes. Twenty bytes give a full row at 00000000 and a row at 00000010 with
// four bytes and twelve blanks; no bytes give no rows.
void PrintHex(const std::vector<uint8_t>& bytes) {
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::printf("%08zx ", line);
        // Runs through all 16 columns even on a short last row, padding each absent byte with the
        // three characters it would have taken, so the text column stays aligned.
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size())
                std::printf(" %02x", bytes[i]);
            else
                std::printf("   ");
        }
        std::printf("  |");
        for (std::size_t i = line; i < line + 16 && i < bytes.size(); ++i) {
            // Only printable ASCII is shown as it is. Control bytes and those from 0x7F up become
            // dots, so an item cannot send escape sequences to the terminal.
            std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        }
        std::printf("|\n");
    }
}

// The bytes of path ("-": standard input), at most kMaxItemBytes. Ctrl-C
// stops the read, a wait on a pipe that may never close too.
bool ReadItem(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const int in = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Zeroed so that a failed fstat leaves a mode that is neither a directory nor a regular file.
    // Both tests below then pass it by, and the read loop decides.
    struct stat status {};
    bool ok = true;
    // A directory can be opened for reading, so it is refused here by name. The size test spares
    // reading a regular file that is too large; a pipe has no size to ask for, and a file may
    // still grow, so the loop checks again.
    if (fstat(in, &status) == 0 && S_ISDIR(status.st_mode)) {
        *error = "cannot read " + name + ": " + std::strerror(EISDIR);
        ok = false;
    } else if (S_ISREG(status.st_mode) && uint64_t(status.st_size) > kMaxItemBytes) {
        *error = TooLarge(name, uint64_t(status.st_size));
        ok = false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    while (ok) {
        if (Interrupted()) {
            *error = "interrupted while reading " + name + "; nothing written";
            ok = false;
            break;
        }
        const ssize_t got = read(in, chunk, sizeof chunk);
        // End of input. An empty IN therefore succeeds with no bytes.
        if (got == 0) break;
        if (got < 0) {
            // A signal breaks a blocked read with EINTR. Going round again reaches the
            // Interrupted() test, which ends the loop after Ctrl-C, while other signals just
            // resume the read.
            if (errno == EINTR) continue;
            *error = "cannot read " + name + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        // Tested before the bytes are added, so the buffer never grows past the limit. Exactly 256
        // MiB passes; one byte more is refused.
        if (bytes.size() + std::size_t(got) > kMaxItemBytes) {
            *error = TooLarge(name, kMaxItemBytes, true);
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Only a descriptor opened here is closed; standard input belongs to the process.
    if (!standardInput) close(in);
    return ok;
}

// The item's bytes, or the library's refusal; an item past kMaxItemBytes
// gives kVfwBufferTooSmall with its size in *itemSize and no bytes.
int32_t GetItem(Session& session, host_app::ImportedFile& file, uint32_t code, std::vector<uint8_t>& bytes,
                uint64_t* itemSize) {
    // Asks with a small buffer and, if that is too small, once more at the size reported. An item
    // of 10000 bytes fails the first call with record.size at 10000, and the second call gets a
    // buffer of exactly that size.
    bytes.assign(kFirstBufferBytes, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Built anew on each attempt, because assign below may move the buffer and the call
        // changes record.size: it goes in as the room available and comes back as the item's size.
        wave_import::MetadataRecord record{};
        record.valid = wave_import::kRecordValid;
        record.type = code;
        // The cast loses nothing, since the buffer never exceeds kMaxItemBytes.
        record.size = uint32_t(bytes.size());
        record.buffer = bytes.data();
        const int32_t result = session.Module().Call(wave_import::selGetMetaData, session.GetHost().Parms(),
                                                     file.Reader(), &record);
        *itemSize = record.size;
        // Retries only when the reported size is really larger than the buffer, and only once. If
        // the item no longer fits at the second call, that refusal goes to the caller.
        if (result == kVfwBufferTooSmall && record.size > bytes.size() && attempt == 0) {
            // Refused before allocating. *itemSize is already set, and a size over the limit is
            // how GetItemOfFile tells this case from other buffer refusals.
            if (record.size > kMaxItemBytes) {
                bytes.clear();
                return result;
            }
            bytes.assign(record.size, 0);
            continue;
        }
        // Trims the buffer to the item: a 12-byte text read into 4096 bytes leaves 12. The minimum
        // keeps resize from growing the result with zeros, and a failure leaves it empty.
        bytes.resize(result == wave_import::resOk ? std::min<std::size_t>(record.size, bytes.size()) : 0);
        return result;
    }
    // Not reached, as the second attempt returns inside the loop; the function still needs a value
    // here.
    return kVfwBufferTooSmall;
}

// Writes the item to OUT through a temporary file ("-": standard output).
bool WriteItem(const std::string& out, const std::vector<uint8_t>& bytes, std::string* error) {
    // The bytes go to WorkPath(), and Commit is called only after both the write and the close
    // have succeeded, so a partly written item is never committed.
    OutputFile output;
    if (!output.Create(out, error)) return false;
    std::FILE* file = std::fopen(output.WorkPath().c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + output.WorkPath() + ": " + std::strerror(errno);
        return false;
    }
    // An empty item's data() may be null, which fwrite must not be given.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Kept because fclose may overwrite errno. The message uses this value when the write failed
    // and the later one when only the close did.
    const int saved = errno;
    // fclose writes out what is still buffered, so a full disk may show up only here. Its result
    // counts as much as fwrite's.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "cannot write " + output.Name() + ": " + std::strerror(written ? errno : saved);
        return false;
    }
    return output.Commit(error);
}

// Refuses the options that choose an item or its bytes, since the measurement supplies both.
// --wait is allowed and passed on.
int RunWriteLoudness(const MetaOptions& options, const GlobalOptions& global) {
    if (!options.get.empty() || !options.set.empty() || !options.from.empty() || options.text ||
        !options.out.empty()) {
        return UsageError("meta", "--write-loudness goes alone");
    }
    return WriteLoudness(options.file, options.wait, global, "meta");
}

// The command line's own faults, found before any file is read: the exit
// code to return, or nothing; the item's four characters in *type.
std::optional<int> MetaUsageError(const MetaOptions& options, std::string* type) {
    if (options.file.empty()) return UsageError("meta", "expects one FILE");
    const std::string& get = options.get;
    const std::string& set = options.set;
    // Equal means both given or neither, so past this line exactly one of the two is set. RunMeta
    // relies on that.
    if (get.empty() == set.empty()) return UsageError("meta", "needs either --get TYPE or --set TYPE");
    const std::string& given = get.empty() ? set : get;
    const std::optional<std::string> code4 = TypeCode(given);
    if (!code4) {
        return UsageError(
            "meta",
            "TYPE is four characters or an INFO tag's name (title, artist, ...), not '" + given + "'");
    }
    *type = *code4;
    // The same test for the source of the bytes: it refuses both and neither. Because text is
    // optional, --text "" counts as given.
    if (!set.empty() && options.from.empty() == !options.text)
        return UsageError("meta", "--set needs either --from IN or --text TEXT");
    if (!set.empty() && !options.out.empty()) return UsageError("meta", "-o goes with --get");
    if (!get.empty() && (!options.from.empty() || options.text))
        return UsageError("meta", "--from and --text go with --set");
    if (const auto refusal = TerminalRefusal(options.out)) return UsageError("meta", *refusal);
    // Only --set refuses "-"; --get may read FILE from standard input.
    if (!set.empty() && options.file == "-")
        return UsageError("meta", "--set changes FILE, which cannot be -");
    return std::nullopt;
}

// Sets the item in place: the library holds FILE against other writers
// from its read to its last write, and a write that fails is undone, so
// the old item or the new one is always there. A copy that replaced FILE
// would lose the item of a writer that ran meanwhile.
int SetItem(const MetaOptions& options, const std::string& type, const GlobalOptions& global) {
    std::vector<uint8_t> bytes;
    std::string error;
    // Checked before IN is read: standard input may be read only once.
    std::string path;
    if (!CheckEditTarget(options.file, &path, &error)) {
        Complain("meta", error);
        return kExitFailure;
    }
    if (options.text) {
        // The bytes of TEXT alone, with no terminating null: "abc" stores 3 bytes, and an empty
        // TEXT passes an empty item.
        bytes.assign(options.text->begin(), options.text->end());
    } else if (!ReadItem(options.from, bytes, &error)) {
        Complain("meta", error);
        return Interrupted() ? kExitCancelled : kExitFailure;
    }
    // Messages name FILE as typed, while the open uses the path that CheckEditTarget gave.
    const std::string& name = options.file;
    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    int32_t result = wave_import::resOk;
    std::string systemReason;
    {
        // Opened only now, with all of IN in memory, so a slow pipe does not keep FILE held
        // against other programs. The block closes it again before EditRefusalHint is given the
        // path.
        host_app::ImportedFile file(session->GetHost(), session->Module());
        if (OpenForEdit(file, path, name, options.wait, "meta") != wave_import::resOk)
            return Interrupted() ? kExitCancelled : kExitFailure;
        result = file.SetMetadata(host_app::FourCC(type), bytes);
        // Before the close, which leaves a reason of its own.
        if (result == kVfwIoError) systemReason = LastSystemError();
    }
    if (result != wave_import::resOk) {
        const std::string hint = EditRefusalHint(path, result);
        Complain("meta", name + ": setting '" + type + "': " + MediaResultText(result) +
                             (systemReason.empty() ? "" : ": " + systemReason) +
                             (hint.empty() ? "" : ": " + hint) + "; the old item stays");
        return kExitFailure;
    }
    std::printf("%s: '%s' set to %zu bytes\n", name.c_str(), type.c_str(), bytes.size());
    return kExitOk;
}

// Shows the item read: its raw bytes to OUT, an INFO tag's text as it is,
// anything else as a hex dump.
int ShowItem(const MetaOptions& options, uint32_t code, const std::vector<uint8_t>& bytes) {
    // Comes first so that -o gives the raw bytes for every type, without the newline or the hex
    // dump added for reading.
    if (!options.out.empty()) {
        std::string error;
        if (!WriteItem(options.out, bytes, &error)) {
            Complain("meta", error);
            return Interrupted() ? kExitCancelled : kExitFailure;
        }
        return kExitOk;
    }
    if (corvex::IsInfoCode(code)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // The newline is for display and is not part of the item.
        std::putchar('\n');
        return kExitOk;
    }
    PrintHex(bytes);
    return kExitOk;
}

// Resolves the input, reads the item within a block that closes the file, and only then shows it,
// so no output is written while the file is still open.
int GetItemOfFile(const MetaOptions& options, const std::string& type, const GlobalOptions& global) {
    CommandInput input;
    if (const std::optional<int> failed = input.Resolve("meta", options.file)) return *failed;
    const std::string& name = input.Name();
    if (!options.out.empty()) {
        // Asked before the session starts, so a refused OUT costs no reading and nothing has been
        // created yet.
        if (const auto refusal = OverwriteRefusal(input.Path(), options.out))
            return UsageError("meta", *refusal);
    }
    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    const uint32_t code = host_app::FourCC(type);
    std::vector<uint8_t> bytes;
    int32_t result = wave_import::resOk;
    uint64_t itemSize = 0;
    {
        host_app::ImportedFile file(session->GetHost(), session->Module());
        const int32_t opened = file.Open(input.Path());
        if (opened != wave_import::resOk) {
            Complain("meta", OpenFailure(name, opened, false));
            return Interrupted() ? kExitCancelled : kExitFailure;
        }
        result = GetItem(*session, file, code, bytes, &itemSize);
    }
    // Must come before the general failure test, which would report the same result code without
    // the size. An item of 300 MiB ends here, with its size and the limit in the message.
    if (result == kVfwBufferTooSmall && itemSize > kMaxItemBytes) {
        Complain("meta", name + ": reading '" + type + "': " + TooLarge("the item", itemSize));
        return kExitFailure;
    }
    if (result != wave_import::resOk) {
        Complain("meta", name + ": reading '" + type + "': " + MediaResultText(result));
        return kExitFailure;
    }
    return ShowItem(options, code, bytes);
}

int RunMeta(const MetaOptions& options, const GlobalOptions& global) {
    // Taken before MetaUsageError, which would refuse this form for having neither --get nor
    // --set.
    if (options.writeLoudness) return RunWriteLoudness(options, global);
    std::string type;
    if (const std::optional<int> usage = MetaUsageError(options, &type)) return *usage;
    InterruptScope interruptible;
    // Exactly one of get and set is filled by now, so an empty set means a read.
    return options.set.empty() ? GetItemOfFile(options, type, global) : SetItem(options, type, global);
}

}  // namespace

void AddMetaCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "meta", "read or write a metadata item of a file", kProse);
    // Shared by the parser's bindings and by line.run, both of which use it after this function
    // has returned.
    auto options = std::make_shared<MetaOptions>();
    command->add_option("FILE", options->file, "the file whose item is read or written")->type_name("");
    command->add_option("--get", options->get, "read the item")->type_name("TYPE");
    command
        ->add_option(
            "-o,--output", options->out,
            "write the item's raw bytes to OUT instead of the hex dump (- for standard output, not a "
            "terminal)")
        ->type_name("OUT");
    command->add_option("--set", options->set, "write the item")->type_name("TYPE");
    command->add_option("--from", options->from, "the bytes to write")->type_name("IN");
    // Bound to an optional, which stays unset when the option is absent; MetaUsageError depends on
    // that difference.
    command->add_option("--text", options->text, "the text to write")->type_name("TEXT");
    command->add_flag("--write-loudness", options->writeLoudness,
                      "measure the loudness (EBU R 128) and store it in the broadcast extension's version 2 "
                      "fields");
    command
        ->add_option("--wait", options->wait,
                     "with --set, seconds to wait while another program holds FILE (default 5)")
        ->type_name("SECONDS")
        ->check(NumberBetween("seconds", 0, 86400));
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunMeta(*options, line.global); }; });
}

}  // namespace wavhost
