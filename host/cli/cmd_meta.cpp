// wavhost meta: one metadata item of a file, read or written through
// selectors 23 and 24.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace wavhost {
namespace {

constexpr const char kHelp[] =
    "Usage: wavhost meta FILE --get TYPE [-o OUT]\n"
    "       wavhost meta FILE --set TYPE --from IN\n"
    "\n"
    "Reads the metadata item TYPE (four characters, such as 'INAM') of FILE,\n"
    "printing its bytes as hex and text or writing them to OUT; or sets the\n"
    "item to the bytes of the file IN (FILE is then opened for writing).\n"
    "\n"
    "  --get TYPE        read the item\n"
    "  -o, --output OUT  write the item's bytes to OUT\n"
    "  --set TYPE        write the item\n"
    "  --from IN         the bytes to write\n"
    "  --module PATH     the module file\n"
    "  -h, --help        show this help\n";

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

}  // namespace

int RunMeta(int argc, char** argv, const GlobalOptions& global) {
    static const option kOptions[] = {{"get", required_argument, nullptr, 'g'},
                                      {"set", required_argument, nullptr, 's'},
                                      {"from", required_argument, nullptr, 'f'},
                                      {"output", required_argument, nullptr, 'o'},
                                      {"module", required_argument, nullptr, 'm'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    std::string get;
    std::string set;
    std::string from;
    std::string out;
    std::string modulePath;
    ResetOptions();
    for (int c; (c = getopt_long(argc, argv, ":ho:", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'g': get = optarg; break;
            case 's': set = optarg; break;
            case 'f': from = optarg; break;
            case 'o': out = optarg; break;
            case 'm': modulePath = optarg; break;
            case 'h': std::fputs(kHelp, stdout); return kExitOk;
            default: return BadOption("meta", c, argv);
        }
    }
    if (argc - optind != 1) return UsageError("meta", "expects exactly one FILE");
    if (get.empty() == set.empty()) return UsageError("meta", "needs either --get TYPE or --set TYPE");
    const std::string& type = get.empty() ? set : get;
    if (type.size() != 4) return UsageError("meta", "TYPE is four characters, not '" + type + "'");
    if (!set.empty() && from.empty()) return UsageError("meta", "--set needs --from IN");
    if (!set.empty() && !out.empty()) return UsageError("meta", "-o goes with --get");
    if (!get.empty() && !from.empty()) return UsageError("meta", "--from goes with --set");
    const std::string path = argv[optind];

    std::vector<uint8_t> bytes;
    std::string error;
    if (!set.empty() && !ReadAll(from, bytes, &error)) {
        Complain("meta", error);
        return kExitFailure;
    }

    auto session = Session::Start(ModulePath(modulePath, global));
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

}  // namespace wavhost
