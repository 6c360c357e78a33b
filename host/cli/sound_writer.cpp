#include "sound_writer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace wavhost {
namespace {

// libsndfile's names for the speakers of WAVE mask bits 0 to 17.
constexpr int kSpeakerMap[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT,
    SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,
    SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

// A RIFF size field counts at most this many bytes; the margin leaves room
// for the header.
constexpr uint64_t kRiffAudioLimit = 0xFFFFFFFFull - 4096;

// Frames converted per call into libsndfile.
constexpr uint64_t kConvertFrames = 16384;

int BytesPerSample(Encoding encoding) {
    switch (encoding) {
        case Encoding::kPcm16: return 2;
        case Encoding::kPcm24: return 3;
        case Encoding::kPcm32:
        case Encoding::kFloat: return 4;
    }
    return 4;
}

int Subformat(Encoding encoding) {
    switch (encoding) {
        case Encoding::kPcm16: return SF_FORMAT_PCM_16;
        case Encoding::kPcm24: return SF_FORMAT_PCM_24;
        case Encoding::kPcm32: return SF_FORMAT_PCM_32;
        case Encoding::kFloat: return SF_FORMAT_FLOAT;
    }
    return SF_FORMAT_FLOAT;
}

// x scaled by top = 2^(bits - 1) (the host's -1.0 .. +1.0 to integers),
// rounded to nearest even and held inside the integer range; clipped counts
// what was held. The conversion rounds by the SSE rounding mode, which is to
// nearest: the library's rounding functions cost ten times as much here.
int32_t ToInteger(float x, double top, uint64_t& clipped) {
    const double scaled = double(x) * top;
    if (scaled > top - 1) {
        ++clipped;
        return int32_t(top - 1);
    }
    if (!(scaled >= -top)) {
        ++clipped;
        return std::isnan(scaled) ? 0 : int32_t(-top);
    }
    return _mm_cvtsd_si32(_mm_set_sd(scaled));
}

// libsndfile's message in the system's words: it wraps the system's reason
// as "System error : <reason>.".
std::string Reason(const char* message) {
    std::string text = message != nullptr ? message : "unknown error";
    const std::string prefix = "System error : ";
    if (text.rfind(prefix, 0) == 0) {
        text.erase(0, prefix.size());
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

const char* EncodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::kPcm16: return "s16";
        case Encoding::kPcm24: return "s24";
        case Encoding::kPcm32: return "s32";
        case Encoding::kFloat: return "f32";
    }
    return "f32";
}

uint32_t DefaultChannelMask(uint32_t channels) {
    if (channels <= 2) return 0;
    return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
}

bool SoundWriter::Open(const std::string& path, uint32_t channels, uint32_t sampleRate, uint32_t channelMask,
                       Encoding encoding, uint64_t expectedFrames, std::string* error) {
    path_ = path;
    channels_ = channels;
    encoding_ = encoding;
    const uint64_t audioBytes = expectedFrames * channels * uint64_t(BytesPerSample(encoding));
    rf64_ = audioBytes > kRiffAudioLimit;
    SF_INFO info{};
    info.channels = int(channels);
    info.samplerate = int(sampleRate);
    const int container = rf64_ ? SF_FORMAT_RF64 : channelMask != 0 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    info.format = container | Subformat(encoding);
    if (!sf_format_check(&info)) {
        *error = path + ": libsndfile cannot write " + std::to_string(channels) + " channels at " +
                 std::to_string(sampleRate) + " Hz as " + EncodingName(encoding);
        return false;
    }
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
        *error = "cannot create " + path + ": " + Reason(sf_strerror(nullptr));
        return false;
    }
    // The file holds the samples and their layout, nothing the host did not give.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (channelMask != 0) {
        std::vector<int> map;
        for (int bit = 0; bit < 32 && map.size() < channels; ++bit) {
            if ((channelMask & (1u << bit)) == 0) continue;
            map.push_back(bit < int(std::size(kSpeakerMap)) ? kSpeakerMap[bit] : SF_CHANNEL_MAP_INVALID);
        }
        map.resize(channels, SF_CHANNEL_MAP_INVALID);
        sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int)));
    }
    return true;
}

bool SoundWriter::Write(const float* interleaved, uint64_t frames, std::string* error) {
    for (uint64_t done = 0; done < frames;) {
        const uint64_t step = std::min(frames - done, kConvertFrames);
        const float* source = interleaved + done * channels_;
        const std::size_t samples = std::size_t(step * channels_);
        sf_count_t put = 0;
        switch (encoding_) {
            case Encoding::kFloat: put = sf_writef_float(file_, source, sf_count_t(step)); break;
            case Encoding::kPcm16:
                shorts_.resize(samples);
                for (std::size_t i = 0; i < samples; ++i)
                    shorts_[i] = int16_t(ToInteger(source[i], 32768.0, clipped_));
                put = sf_writef_short(file_, shorts_.data(), sf_count_t(step));
                break;
            case Encoding::kPcm24:
            case Encoding::kPcm32: {
                // libsndfile keeps the top 24 bits of an int for 24-bit
                // files, so those are rounded here rather than cut there.
                const int bits = encoding_ == Encoding::kPcm24 ? 24 : 32;
                const int shift = 32 - bits;
                const double top = std::ldexp(1.0, bits - 1);
                ints_.resize(samples);
                for (std::size_t i = 0; i < samples; ++i) {
                    ints_[i] = int32_t(uint32_t(ToInteger(source[i], top, clipped_)) << shift);
                }
                put = sf_writef_int(file_, ints_.data(), sf_count_t(step));
                break;
            }
        }
        if (put != sf_count_t(step)) {
            *error = "cannot write " + path_ + ": " + Reason(sf_strerror(file_));
            return false;
        }
        done += step;
        frames_ += step;
    }
    return true;
}

bool SoundWriter::Finish(std::string* error) {
    const int failed = sf_error(file_);
    const std::string reason = Reason(sf_strerror(file_));
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (failed != SF_ERR_NO_ERROR || closed != 0) {
        *error = "cannot write " + path_ + ": " +
                 (failed != SF_ERR_NO_ERROR ? reason : Reason(sf_error_number(closed)));
        return false;
    }
    return true;
}

}  // namespace wavhost
