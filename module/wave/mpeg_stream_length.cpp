#include "wave/mpeg_stream_length.h"

#include <algorithm>
#include <vector>

namespace wave_module {
namespace {

constexpr uint32_t kHeaderBytes = 4;
// Read in pieces of this size; a frame is at most 2881 bytes (layer 2 at
// 384 kbit/s and 8 kHz, or layer 1), so a piece always holds a whole header
// and the next one.
constexpr uint32_t kPieceBytes = 65536;

// Kilobits per second by [MPEG-1 or not][layer - 1][bitrate index 1..14].
constexpr uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// By [MPEG-1, MPEG-2, MPEG-2.5][rate index].
constexpr uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

}  // namespace

bool ParseMpegHeader(const uint8_t* p, MpegHeader* header) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const uint32_t versionBits = (p[1] >> 3) & 3;
    const uint32_t layerBits = (p[1] >> 1) & 3;
    const uint32_t bitrateIndex = p[2] >> 4;
    const uint32_t rateIndex = (p[2] >> 2) & 3;
    const uint32_t padding = (p[2] >> 1) & 1;
    if (versionBits == 1 || layerBits == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
        return false;
    const uint32_t version = versionBits == 3 ? 0 : (versionBits == 2 ? 1 : 2);
    const uint32_t layer = 4 - layerBits;
    const uint32_t rate = kRates[version][rateIndex];
    const uint32_t bitrate = kBitrates[version == 0 ? 0 : 1][layer - 1][bitrateIndex] * 1000u;
    header->sampleRate = rate;
    if (layer == 1) {
        header->bytes = (12 * bitrate / rate + padding) * 4;
        header->samples = 384;
    } else {
        const bool halfFrame = layer == 3 && version != 0;
        header->bytes = (halfFrame ? 72 : 144) * bitrate / rate + padding;
        header->samples = halfFrame ? 576 : 1152;
    }
    return true;
}

uint64_t MpegStreamFrames(const ChunkIndex& file, uint64_t dataOffset, uint64_t dataBytes,
                          uint32_t sampleRate, WindowsError* failure) {
    *failure = WindowsError{ERROR_SUCCESS};
    std::vector<uint8_t> piece(kPieceBytes);
    uint64_t frames = 0;
    uint64_t at = 0;  // offset in the data of the next header
    bool synced = false;
    while (at + kHeaderBytes <= dataBytes) {
        const uint32_t length = uint32_t(std::min<uint64_t>(kPieceBytes, dataBytes - at));
        const uint64_t position = dataOffset + at;
        if (!file.ReadAt(position, length, piece.data(), failure)) {
            if (failure->failed()) return 0;
            break;
        }
        uint32_t p = 0;
        while (p + kHeaderBytes <= length) {
            MpegHeader header;
            const bool parsed = ParseMpegHeader(&piece[p], &header) && header.sampleRate == sampleRate;
            // After bytes that are not a frame, a candidate counts only when
            // the next header follows it where the piece shows: four bytes of
            // noise often look like a header. A frame right after the last
            // one is trusted.
            bool accept = parsed;
            if (parsed && !synced && p + header.bytes + kHeaderBytes <= length) {
                MpegHeader next;
                accept = ParseMpegHeader(&piece[p + header.bytes], &next) && next.sampleRate == sampleRate;
            }
            if (!accept) {
                synced = false;
                ++p;
                continue;
            }
            // A frame cut off by the end of the data decodes to nothing.
            if (at + p + header.bytes > dataBytes) return frames;
            // The frame runs past this piece: the next piece starts with it.
            if (p + header.bytes > length && length == kPieceBytes) break;
            frames += header.samples;
            synced = true;
            p += header.bytes;
        }
        if (p == 0) break;  // cannot happen with pieces longer than a frame
        at += p;
    }
    return frames;
}

}  // namespace wave_module
