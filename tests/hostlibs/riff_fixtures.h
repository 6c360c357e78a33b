// Files for the metadata and time code tests: sources written by sox,
// ffmpeg and byte by byte, a walk of the top-level chunks that shares no
// code with the library, and the samples as libsndfile decodes them.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel_files.h"
#include "riff_walk.h"
#include "sndfile_reader.h"
#include "wav_builder.h"

namespace hostlibs_test {

using wave_test::Bytes;

using wave_test::GetU32;
using wave_test::RiffChunk;

// A test with a scratch directory, removed afterwards, and the path of a
// file "take.wav" in it.
class ScratchTakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("take.wav");
    }
    ScratchDir dir_;
    std::string path_;
};

// The chunks directly inside the RIFF WAVE chunk, as far as its size field
// and the file reach.
inline std::vector<RiffChunk> TopLevel(const Bytes& file) {
    return wave_test::TopLevelChunks(file, wave_test::RiffBound::RiffSize);
}

inline std::optional<RiffChunk> LastChunk(const Bytes& file, const std::string& id) {
    std::optional<RiffChunk> found;
    for (const RiffChunk& c : TopLevel(file)) {
        if (c.id == id) found = c;
    }
    return found;
}

inline Bytes BodyOf(const Bytes& file, const RiffChunk& c) {
    return Bytes(file.begin() + c.bodyOffset, file.begin() + c.bodyOffset + c.size);
}

// The host's form of a type for the get call: the characters in memory order.
inline uint32_t StoredType(const char* code) {
    uint32_t type;
    std::memcpy(&type, code, 4);
    return type;
}

// The form of the set call: the first character in the most significant byte.
inline uint32_t FirstCharacterHigh(const char* code) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Interleaved samples as libsndfile decodes them, as 32-bit integers so that
// equality is exact.
struct Decoded {
    int channels = 0;
    int64_t frames = 0;
    std::vector<int32_t> samples;
    bool operator==(const Decoded&) const = default;
};

inline std::optional<Decoded> DecodeWithSndfile(const std::string& path) {
    wave_test::SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    Decoded d;
    d.channels = file.info().channels;
    d.frames = file.info().frames;
    d.samples = file.Read<int32_t>();
    if (file.FramesIn(d.samples) != d.frames) return std::nullopt;
    return d;
}

// A byte-built WAVE: 8-bit mono, so a data chunk of any length is whole frames.
inline Bytes ByteWave(const std::vector<Bytes>& chunks) { return wave_test::List("RIFF", "WAVE", chunks); }

inline Bytes Mono8Format() {
    wave_test::Format f;
    f.channels = 1;
    f.bits = 8;
    f.rate = 8000;
    return wave_test::Chunk("fmt ", wave_test::FmtBody(f));
}

inline Bytes Samples(std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = uint8_t(0x80 + ((i * 37) % 120) - 60);
    return b;
}

// Writes the bytes as the whole file, an empty file included.
inline bool StoreFile(const std::string& path, const Bytes& bytes) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return std::fclose(fp) == 0 && ok;
}

inline void PutRiffSize(Bytes& file, uint32_t size) {
    for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(size >> (8 * i));
}

}  // namespace hostlibs_test
