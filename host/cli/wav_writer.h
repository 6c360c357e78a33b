// Writes 32-bit float WAVE files: the form of what the host received.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace wavhost {

class FloatWavWriter {
public:
    FloatWavWriter() = default;
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    // channelMask 0 writes WAVE_FORMAT_IEEE_FLOAT (one or two channels); any
    // other value WAVE_FORMAT_EXTENSIBLE with that mask.
    bool Open(const std::string& path, uint16_t channels, uint32_t sampleRate, uint32_t channelMask,
              std::string* error);
    // frames interleaved frames of the open file's channel count.
    bool Write(const float* interleaved, uint64_t frames, std::string* error);
    // Writes the sizes into the header and closes the file.
    bool Finish(std::string* error);
    // Closes and removes an unfinished file, whose header states no audio.
    void Discard();

    uint64_t FramesWritten() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    uint16_t channels_ = 0;
    uint32_t headerBytes_ = 0;
    uint32_t factOffset_ = 0;
    uint32_t dataSizeOffset_ = 0;
    uint64_t frames_ = 0;
};

// The default channel mask for a count of channels in WAVE order: the low
// bits, one per channel (0 for one or two channels, which need none).
uint32_t DefaultChannelMask(uint16_t channels);

}  // namespace wavhost
