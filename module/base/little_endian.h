// Little-endian fields in memory: the RIFF headers, the format chunk and the
// stored samples. On a little-endian host each load or store is one move,
// which the vectoriser turns into whole-vector loads rather than byte
// shuffles.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace wave_module {

inline uint16_t LoadU16(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint16_t(p[0] | (p[1] << 8));
    }
}

inline uint32_t LoadU32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
}

inline uint64_t LoadU64(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint64_t(LoadU32(p)) | (uint64_t(LoadU32(p + 4)) << 32);
    }
}

inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void StoreU64(uint8_t* p, uint64_t v) {
    StoreU32(p, uint32_t(v));
    StoreU32(p + 4, uint32_t(v >> 32));
}

}  // namespace wave_module
