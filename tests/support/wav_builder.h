// Builds RIFF WAVE files byte by byte for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wave_test {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A chunk: identifier, size field (defaults to the body's length), body, and
// the pad byte after an odd body.
inline Bytes Chunk(const char* id, const Bytes& body, int64_t sizeField = -1, bool pad = true) {
    Bytes b;
    PutId(b, id);
    PutU32(b, sizeField < 0 ? uint32_t(body.size()) : uint32_t(sizeField));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) b.push_back(0);
    return b;
}

// A list chunk ("RIFF" or "LIST") holding the given chunks.
inline Bytes List(const char* id, const char* type, const std::vector<Bytes>& chunks,
                  int64_t sizeField = -1) {
    Bytes body;
    PutId(body, type);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk(id, body, sizeField, false);
}

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint32_t avgBytes = 0;    // 0: rate * blockAlign
    uint16_t blockAlign = 0;  // 0: channels * bits / 8
    Bytes extension;          // after cbSize; cbSize written only when hasCbSize
    bool hasCbSize = false;
};

inline Bytes FmtBody(const Format& f) {
    Bytes b;
    uint16_t align = f.blockAlign ? f.blockAlign : uint16_t(f.channels * (f.bits / 8));
    PutU16(b, f.tag);
    PutU16(b, f.channels);
    PutU32(b, f.rate);
    PutU32(b, f.avgBytes ? f.avgBytes : f.rate * align);
    PutU16(b, align);
    PutU16(b, f.bits);
    if (f.hasCbSize || !f.extension.empty()) {
        PutU16(b, uint16_t(f.extension.size()));
        b.insert(b.end(), f.extension.begin(), f.extension.end());
    }
    return b;
}

// WAVE_FORMAT_EXTENSIBLE extension (22 bytes) for a sub-format GUID whose
// first two bytes are the tag (1 PCM, 3 float).
inline Bytes ExtensibleExtension(uint16_t validBits, uint32_t mask, uint16_t subTag) {
    Bytes b;
    PutU16(b, validBits);
    PutU32(b, mask);
    static const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutU16(b, subTag);
    b.insert(b.end(), tail, tail + 14);
    return b;
}

inline Bytes SimpleWave(const Format& f, const Bytes& data) {
    return List("RIFF", "WAVE", {Chunk("fmt ", FmtBody(f)), Chunk("data", data)});
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    // An empty vector's data() may be null, which fwrite must not be given.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return std::fclose(fp) == 0 && ok;
}

inline Bytes ReadFile(const std::string& path) {
    Bytes b;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(fp);
    return b;
}

}  // namespace wave_test
