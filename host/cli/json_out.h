// JSON on stdout, for scripts.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace wavhost {

using Json = nlohmann::ordered_json;

// Bytes that are not UTF-8 (names from a module are 8-bit text) print as U+FFFD.
inline void PrintJson(const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// One line of JSON, as a stream of JSON lines takes it.
inline std::string JsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace wavhost
