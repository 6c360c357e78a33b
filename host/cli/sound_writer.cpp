#include "sound_writer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "riff_walk.h"

namespace wavhost {
namespace {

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

SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
}

bool SoundWriter::Open(const std::string& path, uint32_t channels, uint32_t sampleRate, bool extensible,
                       uint32_t channelMask, Encoding encoding, uint64_t expectedFrames, std::string* error) {
    path_ = path;
    channels_ = channels;
    encoding_ = encoding;
    extensible_ = extensible;
    channelMask_ = channelMask;
    const uint64_t audioBytes = expectedFrames * channels * uint64_t(BytesPerSample(encoding));
    rf64_ = audioBytes > kRiffAudioLimit;
    SF_INFO info{};
    info.channels = int(channels);
    info.samplerate = int(sampleRate);
    const int container = rf64_ ? SF_FORMAT_RF64 : extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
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
    return !extensible_ || StoreChannelMask(error);
}

bool SoundWriter::StoreChannelMask(std::string* error) {
    // libsndfile writes a mask of its own choosing for some channel counts
    // (the low eight bits for eight channels without speakers), so the
    // file's own mask is written over it.
    std::string walkError;
    const auto riff = WalkRiff(path_, &walkError);
    const RiffChunk* fmt = riff ? FindChunk(*riff, "fmt ") : nullptr;
    constexpr uint64_t kMaskOffset = 20, kExtensibleBody = 40;
    if (fmt == nullptr || fmt->bodySize < kExtensibleBody) return true;  // a plain format holds no mask
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    if (file == nullptr) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    const uint8_t mask[4] = {uint8_t(channelMask_), uint8_t(channelMask_ >> 8), uint8_t(channelMask_ >> 16),
                             uint8_t(channelMask_ >> 24)};
    const bool written = fseeko(file, off_t(fmt->offset + 8 + kMaskOffset), SEEK_SET) == 0 &&
                         std::fwrite(mask, 1, 4, file) == 4;
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        *error = "cannot write " + path_ + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

}  // namespace wavhost
