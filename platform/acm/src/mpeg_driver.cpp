// MPEG audio through libmpg123 in feed mode: tag 0x55 holds layer 3, tag
// 0x50 the layer its format names, or any of the three. The driver finds
// whole frames itself and feeds them one by one, so every conversion ends on
// a frame boundary and reports exactly the frames it decoded.
#include <mpg123.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "codec_driver.h"
#include "format_bytes.h"
#include "mpeg_frame.h"

namespace acm {
namespace {

static_assert(std::endian::native == std::endian::little,
              "libmpg123 writes native 16-bit samples; the destination is little-endian");

constexpr uint32_t kAllLayers = 0x7;
constexpr uint32_t kLayer3Only = 0x4;
// MPEG1WAVEFORMAT.fwHeadLayer: one bit per layer, layer 1 in bit 0.
constexpr uint32_t kHeadLayerOffset = 0;
constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kHeaderBytes = 4;

// The layers a stream of this format may hold. A tag-0x50 format that names
// no single layer leaves all three open.
uint32_t LayerMask(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) return kLayer3Only;
    uint32_t head = ExtensionU16(f, kHeadLayerOffset);
    return (head == 1 || head == 2 || head == 4) ? head : kAllLayers;
}

MMRESULT CheckMpeg(const WAVEFORMATEX& f) {
    if (f.nChannels == 0 || f.nChannels > kMaxChannels) return ACMERR_NOTPOSSIBLE;
    MpegFrameBounds bounds;
    if (!MpegBounds(f.nSamplesPerSec, LayerMask(f), &bounds)) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

void InitLibrary() {
    // Required once before any handle on libmpg123 releases before 1.27.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

class MpegDriver final : public CodecDriver {
public:
    MpegDriver(const WAVEFORMATEX& f, const MpegFrameBounds& bounds, mpg123_handle* handle)
        : channels_(f.nChannels),
          sampleRate_(f.nSamplesPerSec),
          layerMask_(LayerMask(f)),
          bounds_(bounds),
          handle_(handle) {}
    ~MpegDriver() override { mpg123_delete(handle_); }
    MpegDriver(const MpegDriver&) = delete;
    MpegDriver& operator=(const MpegDriver&) = delete;

    // Frames vary in length, so both sizes are bounds over the frames the
    // format allows: source bytes of the shortest frames give the most PCM;
    // PCM that holds n frames needs at most n of the longest frames.
    uint32_t DecodedBytesFor(uint32_t sourceBytes) const override {
        uint64_t frames = sourceBytes / bounds_.minBytes;
        return Limit32(frames * PcmBytes(bounds_.maxSamples));
    }
    uint32_t SourceBytesFor(uint32_t decodedBytes) const override {
        if (decodedBytes < PcmBytes(bounds_.maxSamples)) return 0;
        uint64_t frames = decodedBytes / PcmBytes(bounds_.minSamples);
        return Limit32(frames * bounds_.maxBytes);
    }
    // A stream has no fixed block: any source may end with part of a frame.
    uint32_t MinimumSourceBytes() const override { return 1; }

    bool Reset() override { return mpg123_open_feed(handle_) == MPG123_OK; }

    Conversion Decode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                      uint32_t destinationCapacity) override {
        Conversion done;
        MpegFrameHeader frame;
        uint32_t at = 0;
        while (FindFrame(source, sourceLength, at, &frame, &at)) {
            if (frame.bytes > sourceLength - at) break;
            uint32_t pcm = PcmBytes(frame.samples);
            if (pcm > destinationCapacity - done.produced) break;
            DecodeFrame(source + at, frame.bytes, destination + done.produced, pcm);
            done.produced += pcm;
            at += frame.bytes;
            done.consumed = at;
        }
        return done;
    }

private:
    static uint32_t Limit32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }
    uint32_t PcmBytes(uint32_t samples) const { return samples * channels_ * 2; }

    // A header this stream can hold: same rate (the output is fixed to it)
    // and an allowed layer.
    bool Matches(const uint8_t* p, MpegFrameHeader* frame) const {
        return ParseMpegFrameHeader(p, frame) && frame->sampleRate == sampleRate_ &&
               (layerMask_ & (1u << (frame->layer - 1)));
    }

    // The next frame at or after `from`. A frame right at `from` follows the
    // previous one and is trusted; past other bytes, a candidate must be
    // followed by a matching header where the source is long enough to tell,
    // since four bytes of noise often look like a header.
    bool FindFrame(const uint8_t* src, uint32_t length, uint32_t from, MpegFrameHeader* frame,
                   uint32_t* found) const {
        if (length < kHeaderBytes) return false;
        for (uint32_t p = from; p <= length - kHeaderBytes; ++p) {
            if (!Matches(src + p, frame)) continue;
            MpegFrameHeader next;
            uint32_t after = p + frame->bytes;
            bool confirmed = p == from || after > length - kHeaderBytes || Matches(src + after, &next);
            if (!confirmed) continue;
            *found = p;
            return true;
        }
        return false;
    }

    // One whole frame into exactly pcmBytes of output. Whatever libmpg123
    // does not deliver (a damaged frame, a bit reservoir from before the
    // stream's start) stays silent, so every frame keeps its duration.
    void DecodeFrame(const uint8_t* frame, uint32_t frameBytes, uint8_t* out, uint32_t pcmBytes) {
        uint32_t written = 0;
        bool failed = mpg123_feed(handle_, frame, frameBytes) != MPG123_OK;
        while (!failed) {
            off_t number;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            int r = mpg123_decode_frame(handle_, &number, &audio, &bytes);
            if (bytes > 0 && audio) {
                size_t take = bytes < pcmBytes - written ? bytes : pcmBytes - written;
                std::memcpy(out + written, audio, take);
                written += uint32_t(take);
            }
            if (r == MPG123_NEED_MORE) break;
            if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
            failed = true;
        }
        std::memset(out + written, 0, pcmBytes - written);
        // After an error the decoder's state is unknown; the next frame
        // starts from a clean one.
        if (failed) mpg123_open_feed(handle_);
    }

    uint32_t channels_;
    uint32_t sampleRate_;
    uint32_t layerMask_;
    MpegFrameBounds bounds_;
    mpg123_handle* handle_;
};

mpg123_handle* NewFeedDecoder(const WAVEFORMATEX& f) {
    InitLibrary();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return nullptr;
    // Output is 16-bit at the format's own rate and channel count: no
    // resampling, mono frames doubled or stereo frames mixed to fit. Without
    // gapless trimming every frame yields all its samples; an info frame is
    // decoded as the silent frame it is, so sizes stay per frame; frames are
    // fed whole, so no read-ahead for the next header is needed.
    long channelFlag = f.nChannels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO;
    long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME | channelFlag;
    bool ok = mpg123_param(h, MPG123_FLAGS, flags, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK &&
              mpg123_format(h, long(f.nSamplesPerSec), f.nChannels == 1 ? MPG123_MONO : MPG123_STEREO,
                            MPG123_ENC_SIGNED_16) == MPG123_OK &&
              mpg123_open_feed(h) == MPG123_OK;
    if (ok) return h;
    mpg123_delete(h);
    return nullptr;
}

std::unique_ptr<CodecDriver> OpenMpeg(const WAVEFORMATEX& f) {
    MpegFrameBounds bounds;
    if (!MpegBounds(f.nSamplesPerSec, LayerMask(f), &bounds)) return nullptr;
    mpg123_handle* handle = NewFeedDecoder(f);
    if (!handle) return nullptr;
    auto driver = std::unique_ptr<CodecDriver>(new (std::nothrow) MpegDriver(f, bounds, handle));
    if (!driver) mpg123_delete(handle);
    return driver;
}

}  // namespace

const CodecEntry kMpegCodec = {WAVE_FORMAT_MPEG, CheckMpeg, OpenMpeg};
const CodecEntry kMpegLayer3Codec = {WAVE_FORMAT_MPEGLAYER3, CheckMpeg, OpenMpeg};

}  // namespace acm
