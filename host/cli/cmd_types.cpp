// wavhost types: what selector 14 reports for each file-type index.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "json_out.h"

namespace wavhost {
namespace {

constexpr const char kProse[] =
    "Lists the file types the module registers: for index 0, 1, ... until the\n"
    "module answers that there are no more, the type code (hex and its four\n"
    "characters), the long and short names, the extensions and the flags word.";

struct TypesOptions {
    bool json = false;
};

// A module that never answers "no more" is stopped here.
constexpr int32_t kMaxFileTypes = 1024;

// Keeps the index that was asked for next to the module's answer, for both print forms.
struct FileType {
    int32_t index;
    wave_import::FileTypeRecord record;
};

// Fixed-size name fields may be full to the last byte without a NUL; strnlen then stops at
// capacity instead of reading into the next field.
std::string Bounded(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// The type code with its most significant byte as the first character.
std::string CodeCharacters(uint32_t code) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        // Shifts by 24, 16, 8 and 0 bits: 0x57415645 gives "WAVE". A byte outside printable ASCII
        // keeps its '?', so 0x57415600 gives "WAV?" and the text is always four characters long.
        const auto c = uint8_t(code >> (24 - 8 * i));
        if (c >= 0x20 && c < 0x7F) text[i] = char(c);
    }
    return text;
}

// The NUL-separated list ends with an empty entry or at the field's end.
std::vector<std::string> Extensions(const wave_import::FileTypeRecord& record) {
    std::vector<std::string> list;
    const auto* bytes = reinterpret_cast<const char*>(record.extensions);
    std::size_t at = 0;
    while (at < wave_import::kExtensionListCapacity) {
        // The limit shrinks with at, so the last entry may lack its NUL. For "wav", NUL, "bwf",
        // NUL, NUL the entries start at 0 and 4, and the zero length at 8 ends the list.
        const std::size_t length = strnlen(bytes + at, wave_import::kExtensionListCapacity - at);
        if (length == 0) break;
        list.emplace_back(bytes + at, length);
        // Steps over the NUL as well. After an entry that fills the field this lands one past the
        // capacity, and the loop condition stops before the subtraction above could wrap.
        at += length + 1;
    }
    return list;
}

std::string Hex(uint32_t value) {
    char text[16];
    // Two characters of prefix, eight digits and the NUL take 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void PrintText(const std::vector<FileType>& types) {
    for (const FileType& type : types) {
        const wave_import::FileTypeRecord& r = type.record;
        std::string extensions;
        // The separator goes in front of every entry but the first, so a type without extensions
        // prints an empty value.
        for (const std::string& e : Extensions(r)) extensions += (extensions.empty() ? "" : ", ") + e;
        std::printf("Type %d\n", type.index);
        std::printf("  Code       : %s '%s'\n", Hex(r.typeCode).c_str(), CodeCharacters(r.typeCode).c_str());
        std::printf("  Long name  : %s\n", Bounded(r.longName, sizeof r.longName).c_str());
        std::printf("  Short name : %s\n", Bounded(r.shortName, sizeof r.shortName).c_str());
        std::printf("  Extensions : %s\n", extensions.c_str());
        std::printf("  Flags      : %s\n", Hex(r.flags).c_str());
    }
}

void PrintJsonTypes(const std::vector<FileType>& types) {
    // Created as an array outright, so a module with no types yields an empty list and not null.
    Json list = Json::array();
    for (const FileType& type : types) {
        const wave_import::FileTypeRecord& r = type.record;
        // The code and the flags appear both as plain numbers for programs and as hex text for
        // readers.
        list.push_back({{"index", type.index},
                        {"type_code", r.typeCode},
                        {"type_code_hex", Hex(r.typeCode)},
                        {"type_code_text", CodeCharacters(r.typeCode)},
                        {"long_name", Bounded(r.longName, sizeof r.longName)},
                        {"short_name", Bounded(r.shortName, sizeof r.shortName)},
                        {"extensions", Extensions(r)},
                        {"flags", r.flags},
                        {"flags_hex", Hex(r.flags)}});
    }
    PrintJson(Json{{"types", list}});
}

// Collects every record before printing any, so an error at a later index leaves standard output
// empty instead of holding a partial list.
int RunTypes(const TypesOptions& options, const GlobalOptions& global) {
    auto session = Session::Start(global.modulePath);
    if (!session) return kExitFailure;
    std::vector<FileType> types;
    for (int32_t index = 0; index < kMaxFileTypes; ++index) {
        // Each index starts with a fresh record, so no field can carry over from the type before
        // it.
        FileType type{index, {}};
        // The index itself travels in the pointer-sized parameter, widened through intptr_t first;
        // it is not an address. The module writes its answer into type.record.
        const int32_t result =
            session->Module().Call(wave_import::selGetIndexFormat, session->GetHost().Parms(),
                                   reinterpret_cast<void*>(intptr_t(index)), &type.record);
        // The normal end of the list. When it comes at index 0 the command still succeeds, with no
        // types to show.
        if (result == wave_import::resNoMoreFileTypes) break;
        if (result != wave_import::resOk) {
            Complain("types", "file type " + std::to_string(index) + ": " + ResultText(result));
            return kExitFailure;
        }
        types.push_back(type);
    }
    if (options.json) {
        PrintJsonTypes(types);
    } else {
        PrintText(types);
    }
    return kExitOk;
}

}  // namespace

void AddTypesCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = AddCommand(app, "types", "the file types the module registers", kProse);
    auto options = std::make_shared<TypesOptions>();
    command->add_flag("--json", options->json, "print JSON instead of text");
    // The shared_ptr copies in both lambdas keep the options alive until the stored work runs,
    // after this function has returned.
    command->callback(
        [&line, options] { line.run = [&line, options] { return RunTypes(*options, line.global); }; });
}

}  // namespace wavhost
