// Reading the extension that follows a WAVEFORMATEX. The caller guarantees
// cbSize bytes after the 18-byte header; a driver reads only the bytes it
// needs, and only within cbSize.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "acm/acm.h"

#pragma GCC visibility push(hidden)

namespace acm {

inline const uint8_t* ExtensionBytes(const WAVEFORMATEX& format) {
    return reinterpret_cast<const uint8_t*>(&format) + sizeof(WAVEFORMATEX);
}

// The extension's 16-bit field at offset, or 0 when cbSize does not cover it.
inline uint16_t ExtensionU16(const WAVEFORMATEX& format, uint32_t offset) {
    if (uint32_t(format.cbSize) < offset + 2) return 0;
    const uint8_t* p = ExtensionBytes(format) + offset;
    return uint16_t(p[0] | (p[1] << 8));
}

inline int16_t LoadS16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

// One 16-bit store where the host is little-endian.
inline void StoreS16(uint8_t* p, int32_t sample) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto v = uint16_t(uint32_t(sample));
        std::memcpy(p, &v, sizeof v);
    } else {
        p[0] = uint8_t(sample);
        p[1] = uint8_t(uint32_t(sample) >> 8);
    }
}

inline int32_t Clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

}  // namespace acm

#pragma GCC visibility pop
