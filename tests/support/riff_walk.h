// A walk of a file's top-level RIFF chunks that is independent of the
// module's own parsing, so that tests can check what a writer put where.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wav_builder.h"

namespace wave_test {

inline uint16_t GetU16(const Bytes& b, std::size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t GetU32(const Bytes& b, std::size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

struct RiffChunk {
    std::string id;
    std::size_t headerAt;    // of the chunk's 8-byte header
    std::size_t bodyOffset;  // headerAt + 8
    uint32_t size;           // as the chunk's size field says
};

// Where a walk stops: at the end of the bytes, or where the RIFF size field
// says the file ends if that comes first.
enum class RiffBound { FileEnd, RiffSize };

// The chunks directly inside a RIFF WAVE file, in file order, each whose
// header lies inside the bound (its body may run past it); empty when the
// file does not start with a RIFF WAVE header.
inline std::vector<RiffChunk> TopLevelChunks(const Bytes& file, RiffBound bound = RiffBound::FileEnd) {
    std::vector<RiffChunk> chunks;
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        return chunks;
    }
    uint64_t end = file.size();
    if (bound == RiffBound::RiffSize) end = std::min<uint64_t>(8 + uint64_t(GetU32(file, 4)), end);
    for (uint64_t at = 12; at + 8 <= end;) {
        const RiffChunk c{std::string(file.begin() + at, file.begin() + at + 4), std::size_t(at),
                          std::size_t(at + 8), GetU32(file, std::size_t(at + 4))};
        chunks.push_back(c);
        // Chunks start at even offsets: an odd body is followed by a pad byte.
        at += 8 + uint64_t(c.size) + (c.size & 1);
    }
    return chunks;
}

// The first top-level chunk of that id.
inline std::optional<RiffChunk> FindChunk(const Bytes& file, const std::string& id) {
    for (const RiffChunk& c : TopLevelChunks(file)) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

}  // namespace wave_test
