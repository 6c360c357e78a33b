// The tool's own reading of a RIFF file's chunks, independent of the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wavhost {

struct RiffChunk {
    std::string id;          // four characters, unprintable bytes as '?'
    uint64_t offset = 0;     // of the chunk header
    uint32_t size = 0;       // as the size field says
    uint64_t bodySize = 0;   // the size, or for RF64 the 64-bit size its ds64 chunk gives
    bool truncated = false;  // the body runs past the end of its container
    std::string listType;    // of "LIST" chunks
    std::vector<RiffChunk> children;
};

struct RiffFile {
    uint64_t fileSize = 0;
    std::string container;  // "RIFF", "RF64" or "BW64"
    std::string form;       // "WAVE" for a wave file
    uint32_t riffSize = 0;
    uint64_t riffSize64 = 0;  // the size that counts: the ds64 chunk's for RF64
    std::vector<RiffChunk> chunks;
    bool limitReached = false;  // more chunks than the walk lists
};

// The walk stops at the file's end, at a chunk that runs past its container,
// at this many chunks and at this nesting depth.
inline constexpr std::size_t kMaxChunks = 65536;
inline constexpr int kMaxDepth = 8;

// Fails with a message for a file that cannot be read or is not RIFF; the
// message names what the file is when the tool knows ("a Wave64 file").
std::optional<RiffFile> WalkRiff(const std::string& path, std::string* error);

// What a file is by its first bytes: "a RIFF WAVE file", "an RF64 file",
// "a Wave64 file", "a big-endian RIFX file", "an AIFF file", ...
std::string ContainerKind(const std::string& path);

// The fields of the last "fmt " chunk at the top level of the file, as the
// module takes it.
struct WaveFormat {
    uint32_t bodySize = 0;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    // WAVE_FORMAT_EXTENSIBLE only.
    bool extensible = false;
    uint16_t validBits = 0;
    uint32_t channelMask = 0;
    uint8_t subFormat[16] = {};
    // The format tag a sub-format GUID of the WAVE family carries; 0 for
    // any other GUID.
    uint16_t subTag = 0;

    // The tag that says how the samples are stored: the sub-format's for an
    // extensible file.
    uint16_t EffectiveTag() const { return extensible ? subTag : tag; }
};

std::optional<WaveFormat> ReadWaveFormat(const std::string& path, const RiffFile& file);

// Audio bytes in the last "data" chunk and the frame size of the format, for
// counting what a trim wrote.
std::optional<uint64_t> CountDataFrames(const std::string& path, const RiffFile& file);

// The body of a chunk as far as the file holds it, up to limit bytes; null
// when it cannot be read.
std::optional<std::vector<uint8_t>> ReadChunkBody(const std::string& path, const RiffChunk& chunk,
                                                  uint64_t limit);

// The last chunk of that id, at any depth; null if none.
const RiffChunk* FindChunk(const RiffFile& file, const char* id);

// Where the header disagrees with the size of the file: cut short, or with
// bytes after its container.
std::vector<std::string> SizeWarnings(const RiffFile& riff);

// "00000001-0000-0010-8000-00AA00389B71".
std::string GuidText(const uint8_t guid[16]);

}  // namespace wavhost
