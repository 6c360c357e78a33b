/*
 * Streams interleaved float frames into a WAVE file whose length is not known in advance. Open
 * writes a complete header with zero in its three size and count fields and remembers where they
 * stand, Write appends samples and counts frames, and Finish seeks back to fill the fields in. The
 * calls must come in that order on one open file; Discard takes the place of Finish when the
 * output is to be dropped. The destructor only closes the file, leaving the zeros in place.
 */
#include "wav_writer.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace wavhost {
namespace {

// Samples go to the file as the host holds them.
static_assert(std::endian::native == std::endian::little, "float samples are written in host order");

constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT: the tag 3 in the GUID's first two bytes.
constexpr uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The RIFF size field counts everything after its own eight bytes.
constexpr uint64_t kRiffLimit = 0xFFFFFFFFull;

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies exactly four characters, without a terminator, so id must have at least four.
void PutId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// Reads errno, so call it before another library call can change it.
std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

// Six channels give 0x3F. The case for 32 and more is needed because shifting a 32-bit value by 32
// is undefined.
uint32_t DefaultChannelMask(uint16_t channels) {
    if (channels <= 2) return 0;
    return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

FloatWavWriter::~FloatWavWriter() {
    if (file_) std::fclose(file_);
}

bool FloatWavWriter::Open(const std::string& path, uint16_t channels, uint32_t sampleRate,
                          uint32_t channelMask, std::string* error) {
    // Both argument checks come before fopen, which would empty an existing file at path.
    if (channels == 0 || sampleRate == 0) {
        *error = path + ": a WAVE file needs at least one channel and a sample rate";
        return false;
    }
    // Block align is 16 bits wide.
    if (channels > 0xFFFF / 4) {
        *error = path + ": too many channels for a WAVE file";
        return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        *error = "cannot create " + Reason(path);
        return false;
    }
    path_ = path;
    channels_ = channels;
    const bool extensible = channelMask != 0;
    const uint16_t blockAlign = uint16_t(channels * 4);
    std::vector<uint8_t> h;
    PutId(h, "RIFF");
    // Placeholder for the RIFF size at offset 4, filled in by Finish.
    PutU32(h, 0);
    PutId(h, "WAVE");
    PutId(h, "fmt ");
    // 18 is the 16 basic bytes plus the extension's length field; the extensible form adds the 22
    // bytes which that field then states.
    PutU32(h, extensible ? 40 : 18);
    PutU16(h, extensible ? kFormatExtensible : kFormatIeeeFloat);
    PutU16(h, channels);
    PutU32(h, sampleRate);
    PutU32(h, sampleRate * blockAlign);
    PutU16(h, blockAlign);
    PutU16(h, 32);
    if (extensible) {
        PutU16(h, 22);
        PutU16(h, 32);  // valid bits
        PutU32(h, channelMask);
        h.insert(h.end(), kFloatSubFormat, kFloatSubFormat + 16);
    } else {
        PutU16(h, 0);
    }
    // Every format other than integer PCM carries the frame count in "fact".
    PutId(h, "fact");
    PutU32(h, 4);
    // Each offset is taken just before its placeholder is appended. The plain header gives 46 for
    // fact, 54 for the data size and 58 bytes in all; the extensible one gives 68, 76 and 80.
    factOffset_ = uint32_t(h.size());
    PutU32(h, 0);
    PutId(h, "data");
    dataSizeOffset_ = uint32_t(h.size());
    PutU32(h, 0);
    headerBytes_ = uint32_t(h.size());
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
        *error = "cannot write " + Reason(path);
        return false;
    }
    return true;
}

bool FloatWavWriter::Write(const float* interleaved, uint64_t frames, std::string* error) {
    const uint64_t bytes = frames * channels_ * 4;
    // Tested before anything is written, so a refused block leaves the file as it was. With the
    // 58-byte header, mono audio may reach 1073741811 frames: 50 + 4 * 1073741811 = 4294967294.
    if (headerBytes_ - 8 + (frames_ + frames) * channels_ * 4 > kRiffLimit) {
        *error = path_ + ": the audio does not fit into a WAVE file (4 GiB at most)";
        return false;
    }
    if (std::fwrite(interleaved, 1, bytes, file_) != bytes) {
        *error = "cannot write " + Reason(path_);
        return false;
    }
    // Counted only after the whole block was accepted, since Finish derives the sizes from this
    // number.
    frames_ += frames;
    return true;
}

// Needs an open file. The 32-bit sizes rely on the limit that Write enforces.
bool FloatWavWriter::Finish(std::string* error) {
    // Float samples are four bytes wide, so the data never needs a pad byte.
    const uint32_t dataBytes = uint32_t(frames_ * channels_ * 4);
    auto patch = [&](uint32_t offset, uint32_t value) {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                  uint8_t(value >> 24)};
        return std::fseek(file_, long(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file_) == 4;
    };
    // The fact chunk's count is 32 bits wide; a longer file cannot state it.
    const uint32_t factFrames = frames_ > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(frames_);
    const bool patched = patch(4, headerBytes_ - 8 + dataBytes) && patch(factOffset_, factFrames) &&
                         patch(dataSizeOffset_, dataBytes);
    // Closed even when patching failed; closing also flushes the buffer, so its result counts as a
    // write result.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!patched || !closed) {
        *error = "cannot write " + Reason(path_);
        return false;
    }
    return true;
}

// Does nothing once Finish has closed the file, so a finished file stays.
void FloatWavWriter::Discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(path_.c_str());
}

}  // namespace wavhost
