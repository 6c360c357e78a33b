// The format chunk's header fields, where they stand in the stored body,
// and the checks every kind of format shares.
#pragma once

#include <cstdint>

#include "wave/format_description.h"

namespace wave_module {

// Byte offsets in the format chunk body.
inline constexpr uint32_t kFmtTag = 0;
inline constexpr uint32_t kFmtChannels = 2;
inline constexpr uint32_t kFmtRate = 4;
inline constexpr uint32_t kFmtAvgBytes = 8;
inline constexpr uint32_t kFmtBlockAlign = 12;
inline constexpr uint32_t kFmtBits = 14;
inline constexpr uint32_t kFmtCbSize = 16;
inline constexpr uint32_t kFmtExtension = 18;
inline constexpr uint32_t kFmtChannelMask = 20;
inline constexpr uint32_t kFmtSubFormat = 24;

inline FormatHeader ReadFormat(const StoredFormat& s) {
    return {FormatU16(s, kFmtTag),      FormatU16(s, kFmtChannels),   FormatU32(s, kFmtRate),
            FormatU32(s, kFmtAvgBytes), FormatU16(s, kFmtBlockAlign), FormatU16(s, kFmtBits),
            FormatU16(s, kFmtCbSize)};
}

// An extension whose stated length runs past the bytes stored would make
// every later reader of the format (the codec manager, trim) read bytes that
// were never in the file.
inline bool ExtensionFits(const StoredFormat& s, const FormatHeader& f) {
    return f.cbSize == 0 || kFmtExtension + uint32_t(f.cbSize) <= s.fmtSize;
}

inline void SetChannels(StreamDescription& audio, uint32_t sources, uint32_t outputs) {
    audio.sourceChannels = sources;
    audio.outputChannels = outputs;
}

}  // namespace wave_module
