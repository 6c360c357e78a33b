// Items kept as chunks directly inside the first RIFF WAVE chunk of a file,
// read and written through a kernel file handle. The audio's chunks are never
// moved or rewritten: an item is appended at the end of the RIFF chunk and
// earlier copies are renamed "JUNK" in place. Every call leaves the handle's
// file position where it found it.
#pragma once

#include <cstdint>

#include "win32/kernel.h"

namespace corvex {

// A chunk identifier as the file stores it: its four bytes in file order,
// read as a little-endian 32-bit value.
using ChunkId = uint32_t;

// The identifier for a code given with its first character in the most
// significant byte.
inline ChunkId ChunkIdFromFirstCharacterHigh(uint32_t code) { return __builtin_bswap32(code); }

constexpr ChunkId MakeChunkId(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | (uint32_t(uint8_t(code[1])) << 8) |
           (uint32_t(uint8_t(code[2])) << 16) | (uint32_t(uint8_t(code[3])) << 24);
}

// Where the time code lives; private to the time code calls.
inline constexpr ChunkId kTimeCodeChunk = MakeChunkId("ctcd");

// Identifiers that shape how the audio is found and read, and the fillers
// that retired items become: an item may never take one of these.
bool IsReservedChunk(ChunkId id);

// A chunk found among the RIFF chunk's children.
struct ItemChunk {
    uint64_t bodyAt = 0;
    uint32_t size = 0;
};

// The last child with the identifier (kVfw... result codes).
int32_t FindItem(HANDLE file, ChunkId id, ItemChunk* found);
// Reads count bytes from the start of the chunk's body.
int32_t ReadItemBody(HANDLE file, const ItemChunk& chunk, void* destination, uint32_t count);
// Appends the item, takes it into the RIFF size, then retires older copies.
int32_t WriteItem(HANDLE file, ChunkId id, const void* body, uint32_t size);

}  // namespace corvex
