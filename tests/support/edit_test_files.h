// Files for the editing tests: a scratch directory, the tools that write
// sources, and a walk of a file's top-level RIFF chunks that is independent
// of the module's own parsing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "wav_builder.h"

namespace wave_test {


// Runs a shell command quietly; true when it exits with 0.
inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

inline uint16_t GetU16(const Bytes& b, std::size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}
inline uint32_t GetU32(const Bytes& b, std::size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

struct RiffChunk {
    std::string id;
    std::size_t bodyOffset;
    uint32_t size;
};

// The chunks directly inside a RIFF WAVE file, in file order; empty when the
// file does not start with a RIFF WAVE header.
inline std::vector<RiffChunk> TopLevelChunks(const Bytes& file) {
    std::vector<RiffChunk> chunks;
    if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF" ||
        std::string(file.begin() + 8, file.begin() + 12) != "WAVE") {
        return chunks;
    }
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        RiffChunk c{std::string(file.begin() + at, file.begin() + at + 4), at + 8,
                    GetU32(file, at + 4)};
        chunks.push_back(c);
        at = c.bodyOffset + c.size + (c.size & 1);
    }
    return chunks;
}

inline std::optional<RiffChunk> FindChunk(const Bytes& file, const std::string& id) {
    for (const RiffChunk& c : TopLevelChunks(file)) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

}  // namespace wave_test
