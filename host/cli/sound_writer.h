// Writes what the host received into a WAVE file through libsndfile, in the
// sample encoding asked for; RF64 when the audio would not fit into 4 GiB.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wavhost {

enum class Encoding { kPcm16, kPcm24, kPcm32, kFloat };

// "s16", "s24", "s32", "f32".
const char* EncodingName(Encoding encoding);

class SoundWriter {
public:
    SoundWriter() = default;
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // extensible writes WAVE_FORMAT_EXTENSIBLE with channelMask as it is
    // (0 included: channels without speakers); otherwise a plain format
    // without a mask. expectedFrames chooses RF64 for audio past the 4 GiB
    // a RIFF size can state.
    bool Open(const std::string& path, uint32_t channels, uint32_t sampleRate, bool extensible,
              uint32_t channelMask, Encoding encoding, uint64_t expectedFrames, std::string* error);
    // frames interleaved frames of the open file's channel count, in the
    // host's range -1.0 to +1.0; integer encodings round to nearest and clip.
    bool Write(const float* interleaved, uint64_t frames, std::string* error);
    // Completes the header and closes the file.
    bool Finish(std::string* error);

    uint64_t FramesWritten() const { return frames_; }
    uint64_t ClippedSamples() const { return clipped_; }
    bool Rf64() const { return rf64_; }

private:
    bool StoreChannelMask(std::string* error);

    SNDFILE* file_ = nullptr;
    std::string path_;
    uint32_t channels_ = 0;
    Encoding encoding_ = Encoding::kFloat;
    bool rf64_ = false;
    bool extensible_ = false;
    uint32_t channelMask_ = 0;
    uint64_t frames_ = 0;
    uint64_t clipped_ = 0;
    std::vector<int16_t> shorts_;
    std::vector<int32_t> ints_;
};

}  // namespace wavhost
