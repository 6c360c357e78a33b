// The tool's own reading of a RIFF file's chunks, independent of the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wavhost {

struct RiffChunk {
    std::string id;        // four characters, unprintable bytes as '?'
    uint64_t offset = 0;   // of the chunk header
    uint32_t size = 0;     // as the size field says
    bool truncated = false;  // the body runs past the end of its container
    std::string listType;  // of "LIST" chunks
    std::vector<RiffChunk> children;
};

struct RiffFile {
    uint64_t fileSize = 0;
    std::string form;      // "WAVE" for a wave file
    uint32_t riffSize = 0;
    std::vector<RiffChunk> chunks;
    bool limitReached = false;  // more chunks than the walk lists
};

// The walk stops at the file's end, at a chunk that runs past its container,
// at this many chunks and at this nesting depth.
inline constexpr std::size_t kMaxChunks = 65536;
inline constexpr int kMaxDepth = 8;

// Fails with a message for a file that cannot be read or is not RIFF.
std::optional<RiffFile> WalkRiff(const std::string& path, std::string* error);

// The fields of a "fmt " chunk the tool needs to name the channel layout.
struct WaveFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t channelMask = 0;  // WAVE_FORMAT_EXTENSIBLE only
};

// The last "fmt " chunk at the top level of the file, as the module takes it.
std::optional<WaveFormat> ReadWaveFormat(const std::string& path, const RiffFile& file);

// Audio bytes in the last "data" chunk and the frame size of the format, for
// counting what a trim wrote.
std::optional<uint64_t> CountDataFrames(const std::string& path, const RiffFile& file);

}  // namespace wavhost
