// GSM 6.10 in its WAVE packing (tag 0x31): 65-byte blocks of two frames of
// 160 samples, the first 33 bytes long and the second 32, decoded by
// libavcodec's decoder of that packing, whose filter memory carries on from
// block to block. It yields libgsm's samples bit for bit at about two and a
// half times libgsm's rate.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>
#include <new>

#include "block_codec_driver.h"
#include "format_bytes.h"

namespace acm {
namespace {

constexpr uint32_t kBlockBytes = 65;
constexpr uint32_t kFrameSamples = 160;
constexpr uint32_t kBlockSamples = 2 * kFrameSamples;

MMRESULT CheckGsm610(const WAVEFORMATEX& f) {
    if (f.nChannels != 1 || f.nSamplesPerSec == 0) return ACMERR_NOTPOSSIBLE;
    if (f.nBlockAlign != kBlockBytes) return ACMERR_NOTPOSSIBLE;
    // wSamplesPerBlock, where the format carries it, must be the packing's.
    if (f.cbSize >= 2 && ExtensionU16(f, 0) != kBlockSamples) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

// A decoder that starts from silence; null when out of memory.
AVCodecContext* NewDecoder() {
    static std::once_flag quiet;
    // The library's own messages would reach the host's terminal.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_GSM_MS);
    if (codec == nullptr) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) return nullptr;
    // The decoder's output depends on the packing only; the rate it is told
    // is a placeholder.
    context->sample_rate = 8000;
    context->block_align = kBlockBytes;
    context->thread_count = 1;
    av_channel_layout_default(&context->ch_layout, 1);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

class Gsm610Driver final : public BlockCodecDriver {
public:
    Gsm610Driver(AVCodecContext* context, AVPacket* packet, AVFrame* frame)
        : BlockCodecDriver(kBlockBytes, kBlockSamples * 2), context_(context), packet_(packet), frame_(frame) {}
    ~Gsm610Driver() override {
        avcodec_free_context(&context_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }
    Gsm610Driver(const Gsm610Driver&) = delete;
    Gsm610Driver& operator=(const Gsm610Driver&) = delete;

    bool Reset() override {
        AVCodecContext* fresh = NewDecoder();
        if (fresh == nullptr) return false;
        avcodec_free_context(&context_);
        context_ = fresh;
        return true;
    }

protected:
    void DecodeBlocks(const uint8_t* source, uint8_t* destination, uint32_t blocks) override {
        for (uint32_t b = 0; b < blocks; ++b) {
            // The decoder may read a little past a packet's end: each block
            // is copied into room with that padding, zeroed.
            std::memcpy(input_, source + b * kBlockBytes, kBlockBytes);
            packet_->data = input_;
            packet_->size = kBlockBytes;
            uint8_t* out = destination + b * kBlockSamples * 2;
            // A whole block is made of fixed bit fields and always decodes;
            // should the library still refuse one, it is delivered as
            // silence rather than leave the caller's bytes undefined.
            const bool decoded = avcodec_send_packet(context_, packet_) == 0 &&
                                 avcodec_receive_frame(context_, frame_) == 0 &&
                                 frame_->format == AV_SAMPLE_FMT_S16 && frame_->nb_samples == int(kBlockSamples);
            if (!decoded) {
                std::memset(out, 0, kBlockSamples * 2);
                continue;
            }
            const auto* samples = reinterpret_cast<const int16_t*>(frame_->data[0]);
            for (uint32_t i = 0; i < kBlockSamples; ++i) StoreS16(out + 2 * i, samples[i]);
            av_frame_unref(frame_);
        }
    }

private:
    AVCodecContext* context_;
    AVPacket* packet_;
    AVFrame* frame_;
    uint8_t input_[kBlockBytes + AV_INPUT_BUFFER_PADDING_SIZE] = {};
};

std::unique_ptr<CodecDriver> OpenGsm610(const WAVEFORMATEX&) {
    AVCodecContext* context = NewDecoder();
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context != nullptr && packet != nullptr && frame != nullptr) {
        if (auto driver = std::unique_ptr<CodecDriver>(new (std::nothrow) Gsm610Driver(context, packet, frame))) {
            return driver;
        }
    }
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&frame);
    return nullptr;
}

}  // namespace

const CodecEntry kGsm610Codec = {WAVE_FORMAT_GSM610, CheckGsm610, OpenGsm610};

}  // namespace acm
