// wavhost meta: one metadata item of a file, read or written through
// selectors 23 and 24.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "  wavhost meta FILE --get TYPE [-o OUT]\n"
    "  wavhost meta FILE --set TYPE --from IN\n"
    "\n"
    "Reads the metadata item TYPE (four characters, such as 'INAM') of FILE,\n"
    "printing its bytes as hex and text or writing them to OUT; or sets the\n"
    "item to the bytes of the file IN (FILE is then opened for writing).";

struct MetaOptions {
    std::string file;
    std::string get;
    std::string set;
    std::string from;
    std::string out;
};

// The record's size field is 32 bits wide.
constexpr uint64_t kMaxItemBytes = 0xFFFFFFFFull;

void PrintHex(const std::vector<uint8_t>& bytes) {
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::printf("%08zx ", line);
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) std::printf(" %02x", bytes[i]);
            else std::printf("   ");
        }
        std::printf("  |");
        for (std::size_t i = line; i < line + 16 && i < bytes.size(); ++i) {
            std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        }
        std::printf("|\n");
    }
}

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        if (bytes.size() + got > kMaxItemBytes) {
            std::fclose(in);
            *error = path + " is larger than a metadata item can be (4 GiB)";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) *error = "cannot read " + path;
    return !failed;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // An empty item's data() may be null, which fwrite must not be given.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) *error = "cannot write " + path;
    return written && closed;
}

int RunMeta(const MetaOptions& options, const GlobalOptions& global) {
    if (options.file.empty()) return UsageError("meta", "expects one FILE");
    const std::string& get = options.get;
    const std::string& set = options.set;
    const std::string& from = options.from;
    const std::string& out = options.out;
    if (get.empty() == set.empty()) return UsageError("meta", "needs either --get TYPE or --set TYPE");
    const std::string& type = get.empty() ? set : get;
    if (type.size() != 4) return UsageError("meta", "TYPE is four characters, not '" + type + "'");
    if (!set.empty() && from.empty()) return UsageError("meta", "--set needs --from IN");
    if (!set.empty() && !out.empty()) return UsageError("meta", "-o goes with --get");
    if (!get.empty() && !from.empty()) return UsageError("meta", "--from goes with --set");
    const std::string& path = options.file;

    std::vector<uint8_t> bytes;
    std::string error;
    if (!set.empty() && !ReadAll(from, bytes, &error)) {
        Complain("meta", error);
        return kExitFailure;
    }

    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    host_app::ImportedFile file(session->GetHost(), session->Module());
    const int32_t opened = file.Open(path, !set.empty());
    if (opened != wave_import::resOk) {
        Complain("meta", "cannot open " + path + ": " + ResultText(opened));
        return kExitFailure;
    }
    const uint32_t code = host_app::FourCC(type);

    if (!set.empty()) {
        const int32_t result = file.SetMetadata(code, bytes);
        if (result != wave_import::resOk) {
            Complain("meta", path + ": setting '" + type + "': " + MediaResultText(result));
            return kExitFailure;
        }
        std::printf("%s: '%s' set to %zu bytes\n", path.c_str(), type.c_str(), bytes.size());
        return kExitOk;
    }

    const int32_t result = file.GetMetadata(code, bytes);
    if (result != wave_import::resOk) {
        Complain("meta", path + ": reading '" + type + "': " + MediaResultText(result));
        return kExitFailure;
    }
    if (!out.empty()) {
        if (!WriteAll(out, bytes, &error)) {
            Complain("meta", error);
            return kExitFailure;
        }
        return kExitOk;
    }
    PrintHex(bytes);
    return kExitOk;
}

}  // namespace

void AddMetaCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "meta", "read or write a metadata item of a file", kProse);
    auto options = std::make_shared<MetaOptions>();
    command->add_option("FILE", options->file, "the file whose item is read or written")->type_name("");
    command->add_option("--get", options->get, "read the item")->type_name("TYPE");
    command->add_option("-o,--output", options->out, "write the item's bytes to OUT")->type_name("OUT");
    command->add_option("--set", options->set, "write the item")->type_name("TYPE");
    command->add_option("--from", options->from, "the bytes to write")->type_name("IN");
    command->callback([&line, options] { line.run = [&line, options] { return RunMeta(*options, line.global); }; });
}

}  // namespace wavhost
