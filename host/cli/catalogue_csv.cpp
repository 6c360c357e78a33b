#include "catalogue_csv.h"

#include <array>
#include <string_view>

namespace wavhost {
namespace {

// Where each column's value stands in the report: a key, or a key inside an
// object of the report.
struct Column {
    const char* name;
    const char* object;  // null: the report itself
    const char* key;
};

constexpr std::array<Column, 16> kColumns = {{
    {"file", nullptr, "file"},
    {"duration", nullptr, "duration"},
    {"sample_rate", nullptr, "file_sample_rate"},
    {"channels", nullptr, "file_channels"},
    {"bits", nullptr, "bits_per_sample"},
    {"codec", nullptr, "codec_name"},
    {"description", "bext", "description"},
    {"originator", "bext", "originator"},
    {"origination_date", "bext", "origination_date"},
    {"origination_time", "bext", "origination_time"},
    {"time_reference", "bext", "time_reference"},
    {"title", "tags", "title"},
    {"artist", "tags", "artist"},
    {"comment", "tags", "comment"},
    {"md5", nullptr, "md5_embedded"},
    // Last, so that readers of the columns before keep their places; empty
    // for a file that was read, so that a refused file's row of empty
    // fields is not taken for a file without metadata.
    {"error", nullptr, "error"},
}};

std::string Field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string Value(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace

std::string CatalogueCsvHeader() {
    std::string line;
    for (const Column& column : kColumns) line += (line.empty() ? "" : ",") + std::string(column.name);
    return line;
}

std::string CatalogueCsvRow(const Json& report) {
    std::string line;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        const Column& column = kColumns[i];
        const Json* holder = &report;
        if (column.object != nullptr) {
            const auto it = report.find(column.object);
            holder = it != report.end() && it->is_object() ? &*it : nullptr;
        }
        std::string value;
        if (holder != nullptr) {
            const auto it = holder->find(column.key);
            if (it != holder->end()) value = Value(*it);
        }
        if (i > 0) line += ',';
        line += Field(value);
    }
    return line;
}

}  // namespace wavhost
