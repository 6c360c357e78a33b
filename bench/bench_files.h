// The benchmark's input files, written by sox and ffmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Encoding { U8, S16, S24, S32, F32, F64 };

struct BenchFile {
    std::string label;
    std::string path;
    std::string shortPath;   // the same codec, a hundredth as long (compressed only)
    uint64_t bytes = 0;      // bytes of the data chunk
    uint64_t fileBytes = 0;  // bytes of the whole file
    uint64_t samples = 0;    // frames x channels
    uint32_t bytesPerSample = 0;
    Encoding encoding = Encoding::S16;
    bool compressed = false;
};

// u8, s16, s24, s32, f32, f64, each mono, stereo and 5.1, of about megabytes;
// only the one labelled only, where given.
bool MakeUncompressedFiles(const std::string& dir, double megabytes, std::vector<BenchFile>& out,
                           const std::string& only = "");
// IMA ADPCM, MS ADPCM, A-law, mu-law, GSM 6.10 and (where ffmpeg can encode it) MP3,
// of the same duration as the 16-bit stereo file.
bool MakeCompressedFiles(const std::string& dir, double megabytes, std::vector<BenchFile>& out);

// The body of the file's data chunk.
std::vector<uint8_t> ReadDataChunk(const std::string& path);

// The rate at which one thread reads memory: every byte of an in-memory copy
// of the file's data chunk read once, 64 bytes at a time.
class MemoryReadFloor {
public:
    explicit MemoryReadFloor(const std::string& path) : data_(ReadDataChunk(path)) {}
    // False when the file held no data.
    bool Run();

private:
    std::vector<uint8_t> data_;
    volatile int sink_ = 0;
};

// A 16-bit stereo WAV whose data chunk claims dataBytes, made sparse.
std::string MakeSparseWave(const std::string& dir, const std::string& name, uint64_t dataBytes);
// A plain 16-bit WAV (no channel mask, so that a host may take it as one
// mono stream per channel) of the given channels and about megabytes.
bool MakeManyChannelFile(const std::string& dir, double megabytes, int channels, BenchFile& out);
// A WAV with the same format and the audio of path repeated times.
std::string MakeLongerCopy(const std::string& dir, const std::string& path, int times);

}  // namespace bench
