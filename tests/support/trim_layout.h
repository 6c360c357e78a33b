// The file the module's trim writes, built here from its parts, so that a
// test can compare an output with it byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wav_builder.h"

namespace wave_test {

// Where a trim output's audio starts when its source holds no more than a
// few hundred bytes of metadata: the room kept for a bext with its coding
// history and an iXML, rounded up to a 4096-byte boundary.
inline constexpr std::size_t kTrimAudioAt = 8192;

// "RIFF", "WAVE", a 28-byte "JUNK" of zeros, "fmt " with fmtBody, a "JUNK"
// of zeros up to audioAt - 8, "data" with the audio, and a pad byte after
// odd audio.
inline Bytes TrimLayout(const Bytes& fmtBody, const uint8_t* audio, std::size_t audioBytes,
                        std::size_t audioAt = kTrimAudioAt) {
    const std::size_t fmtAt = 12 + 8 + 28;
    const std::size_t fillerAt = fmtAt + 8 + fmtBody.size() + (fmtBody.size() & 1);
    if (audioAt < fillerAt + 16) return {};
    const std::size_t end = audioAt + audioBytes + (audioBytes & 1);
    Bytes out(end, 0);
    auto put = [&out](std::size_t at, const char* id, uint32_t size) {
        std::memcpy(out.data() + at, id, 4);
        for (int i = 0; i < 4; ++i) out[at + 4 + i] = uint8_t(size >> (8 * i));
    };
    put(0, "RIFF", uint32_t(end - 8));
    std::memcpy(out.data() + 8, "WAVE", 4);
    put(12, "JUNK", 28);
    put(fmtAt, "fmt ", uint32_t(fmtBody.size()));
    std::copy(fmtBody.begin(), fmtBody.end(), out.begin() + std::ptrdiff_t(fmtAt + 8));
    put(fillerAt, "JUNK", uint32_t(audioAt - fillerAt - 16));
    put(audioAt - 8, "data", uint32_t(audioBytes));
    if (audioBytes != 0) std::memcpy(out.data() + audioAt, audio, audioBytes);
    return out;
}

}  // namespace wave_test
