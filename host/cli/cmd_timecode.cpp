// wavhost timecode: a file's five time code strings, read or written
// through selectors 52 and 53.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "json_out.h"

namespace wavhost {
namespace {

constexpr const char kHelp[] =
    "Usage: wavhost timecode FILE [--json]\n"
    "       wavhost timecode FILE --set S1 S2 S3 S4 S5\n"
    "\n"
    "Prints the five time code strings of FILE, or writes them (FILE is then\n"
    "opened for reading and writing). The strings hold at most 17, 17, 39, 39\n"
    "and 255 characters; longer ones are cut.\n"
    "\n"
    "  --set          write the five strings that follow FILE\n"
    "  --json         print JSON instead of text\n"
    "  --module PATH  the module file\n"
    "  -h, --help     show this help\n";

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
    return std::string(text, strnlen(text, kFields[i].capacity));
}

void WriteField(wave_import::TimeCodeRecord& record, int i, const std::string& value) {
    char* text = reinterpret_cast<char*>(&record) + kFields[i].offset;
    const std::size_t length = std::min(value.size(), kFields[i].capacity - 1);
    std::memcpy(text, value.data(), length);
    text[length] = '\0';
}

}  // namespace

int RunTimeCode(int argc, char** argv, const GlobalOptions& global) {
    static const option kOptions[] = {{"set", no_argument, nullptr, 's'},
                                      {"json", no_argument, nullptr, 'j'},
                                      {"module", required_argument, nullptr, 'm'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    bool set = false;
    bool json = false;
    std::string modulePath;
    ResetOptions();
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 's': set = true; break;
            case 'j': json = true; break;
            case 'm': modulePath = optarg; break;
            case 'h': std::fputs(kHelp, stdout); return kExitOk;
            default: return BadOption("timecode", c, argv);
        }
    }
    const int positional = argc - optind;
    if (set ? positional != 6 : positional != 1) {
        return UsageError("timecode", set ? "--set expects FILE and five strings" : "expects exactly one FILE");
    }
    const std::string path = argv[optind];

    auto session = Session::Start(ModulePath(modulePath, global));
    if (!session) return kExitFailure;
    host_app::ImportedFile file(session->GetHost(), session->Module());
    const int32_t opened = file.Open(path, set);
    if (opened != wave_import::resOk) {
        Complain("timecode", "cannot open " + path + ": " + ResultText(opened));
        return kExitFailure;
    }

    if (set) {
        wave_import::TimeCodeRecord record{};
        record.valid = 1;
        for (int i = 0; i < 5; ++i) {
            const std::string value = argv[optind + 1 + i];
            if (value.size() >= kFields[i].capacity) {
                Complain("timecode", "string " + std::to_string(i + 1) + " is cut to " +
                                         std::to_string(kFields[i].capacity - 1) + " characters");
            }
            WriteField(record, i, value);
        }
        const int32_t result = file.SetTimeCode(record);
        if (result != wave_import::resOk) {
            Complain("timecode", path + ": " + MediaResultText(result));
            return kExitFailure;
        }
        if (json) PrintJson(Json{{"result", result}, {"message", host_app::ResultMessage(result)}});
        return kExitOk;
    }

    wave_import::TimeCodeRecord record{};
    const int32_t result = file.GetTimeCode(record);
    if (result != wave_import::resOk) {
        Complain("timecode", path + ": " + MediaResultText(result));
        return kExitFailure;
    }
    if (json) {
        Json strings = Json::array();
        for (int i = 0; i < 5; ++i) strings.push_back(ReadField(record, i));
        PrintJson(Json{{"file", path}, {"strings", strings}});
    } else {
        for (int i = 0; i < 5; ++i) std::printf("String %d : %s\n", i + 1, ReadField(record, i).c_str());
    }
    return kExitOk;
}

}  // namespace wavhost
