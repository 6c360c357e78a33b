// The MD5 of a file's audio: the bytes of its data chunk, not of its header,
// so that no metadata edit changes it; and the checksum a file carries in
// its "MD5 " chunk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "riff_walk.h"

namespace wavhost {

using Md5 = std::array<uint8_t, 16>;

// The chunk the checksum is kept in, 16 bytes.
inline constexpr const char kMd5ChunkId[] = "MD5 ";

// The MD5 of the first data chunk's bytes, as far as the file holds them;
// null with the reason in *error. Ctrl-C stops it (the reason says so).
std::optional<Md5> AudioMd5(const std::string& path, const RiffFile& riff, std::string* error);

// The checksum of the file's last "MD5 " chunk of 16 bytes; null when none.
std::optional<Md5> EmbeddedMd5(const std::string& path, const RiffFile& riff);

// 32 lower-case hex digits.
std::string Md5Text(const Md5& digest);

}  // namespace wavhost
