// GSM 6.10 in its WAVE packing (tag 0x31): 65-byte blocks of two frames of
// 160 samples, the first 33 bytes long and the second 32, decoded by
// libavcodec's decoder of that packing, whose filter memory carries on from
// block to block. It yields libgsm's samples bit for bit at about two and a
// half times libgsm's rate.
//
// The library is loaded when the first GSM stream opens, not with the codec
// manager: it brings some ninety libraries with it, which would cost every
// host that loads the module 20 ms and 15 MB whether it meets GSM or not.
// Once loaded it stays for the life of the process, so that a module
// unloaded and loaded again never unloads it under streams or threads of
// its own.
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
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

// The functions of libavcodec and libavutil the driver calls.
struct AvCodec {
    decltype(&avcodec_find_decoder) findDecoder;
    decltype(&avcodec_alloc_context3) allocContext;
    decltype(&avcodec_open2) open;
    decltype(&avcodec_free_context) freeContext;
    decltype(&avcodec_send_packet) sendPacket;
    decltype(&avcodec_receive_frame) receiveFrame;
    decltype(&av_packet_alloc) packetAlloc;
    decltype(&av_packet_free) packetFree;
    decltype(&av_frame_alloc) frameAlloc;
    decltype(&av_frame_free) frameFree;
    decltype(&av_frame_unref) frameUnref;
    decltype(&av_channel_layout_default) defaultLayout;
    decltype(&av_log_set_level) setLogLevel;
};

template <typename Function>
bool Bind(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

// The libraries of the version the driver was built against; null when they
// cannot be loaded, and GSM then cannot be decoded.
const AvCodec* Library() {
    static AvCodec api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
        void* util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), kFlags);
        void* codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), kFlags);
        if (util == nullptr || codec == nullptr) return;
        loaded = Bind(codec, "avcodec_find_decoder", &api.findDecoder) &&
                 Bind(codec, "avcodec_alloc_context3", &api.allocContext) &&
                 Bind(codec, "avcodec_open2", &api.open) &&
                 Bind(codec, "avcodec_free_context", &api.freeContext) &&
                 Bind(codec, "avcodec_send_packet", &api.sendPacket) &&
                 Bind(codec, "avcodec_receive_frame", &api.receiveFrame) &&
                 Bind(codec, "av_packet_alloc", &api.packetAlloc) && Bind(codec, "av_packet_free", &api.packetFree) &&
                 Bind(util, "av_frame_alloc", &api.frameAlloc) && Bind(util, "av_frame_free", &api.frameFree) &&
                 Bind(util, "av_frame_unref", &api.frameUnref) &&
                 Bind(util, "av_channel_layout_default", &api.defaultLayout) &&
                 Bind(util, "av_log_set_level", &api.setLogLevel);
        // The library's own messages would reach the host's terminal.
        if (loaded) api.setLogLevel(AV_LOG_QUIET);
    });
    return loaded ? &api : nullptr;
}

MMRESULT CheckGsm610(const WAVEFORMATEX& f) {
    if (f.nChannels != 1 || f.nSamplesPerSec == 0) return ACMERR_NOTPOSSIBLE;
    if (Library() == nullptr) return ACMERR_NOTPOSSIBLE;
    if (f.nBlockAlign != kBlockBytes) return ACMERR_NOTPOSSIBLE;
    // wSamplesPerBlock, where the format carries it, must be the packing's.
    if (f.cbSize >= 2 && ExtensionU16(f, 0) != kBlockSamples) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

// A decoder that starts from silence; null when out of memory.
AVCodecContext* NewDecoder(const AvCodec& av) {
    const AVCodec* codec = av.findDecoder(AV_CODEC_ID_GSM_MS);
    if (codec == nullptr) return nullptr;
    AVCodecContext* context = av.allocContext(codec);
    if (context == nullptr) return nullptr;
    // The decoder's output depends on the packing only; the rate it is told
    // is a placeholder.
    context->sample_rate = 8000;
    context->block_align = kBlockBytes;
    context->thread_count = 1;
    av.defaultLayout(&context->ch_layout, 1);
    if (av.open(context, codec, nullptr) < 0) {
        av.freeContext(&context);
        return nullptr;
    }
    return context;
}

class Gsm610Driver final : public BlockCodecDriver {
public:
    Gsm610Driver(const AvCodec& av, AVCodecContext* context, AVPacket* packet, AVFrame* frame)
        : BlockCodecDriver(kBlockBytes, kBlockSamples * 2), av_(av), context_(context), packet_(packet), frame_(frame) {}
    ~Gsm610Driver() override {
        av_.freeContext(&context_);
        av_.packetFree(&packet_);
        av_.frameFree(&frame_);
    }
    Gsm610Driver(const Gsm610Driver&) = delete;
    Gsm610Driver& operator=(const Gsm610Driver&) = delete;

    bool Reset() override {
        AVCodecContext* fresh = NewDecoder(av_);
        if (fresh == nullptr) return false;
        av_.freeContext(&context_);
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
            const bool decoded = av_.sendPacket(context_, packet_) == 0 && av_.receiveFrame(context_, frame_) == 0 &&
                                 frame_->format == AV_SAMPLE_FMT_S16 && frame_->nb_samples == int(kBlockSamples);
            if (!decoded) {
                std::memset(out, 0, kBlockSamples * 2);
                continue;
            }
            const auto* samples = reinterpret_cast<const int16_t*>(frame_->data[0]);
            for (uint32_t i = 0; i < kBlockSamples; ++i) StoreS16(out + 2 * i, samples[i]);
            av_.frameUnref(frame_);
        }
    }

private:
    const AvCodec& av_;
    AVCodecContext* context_;
    AVPacket* packet_;
    AVFrame* frame_;
    uint8_t input_[kBlockBytes + AV_INPUT_BUFFER_PADDING_SIZE] = {};
};

std::unique_ptr<CodecDriver> OpenGsm610(const WAVEFORMATEX&) {
    const AvCodec* av = Library();
    if (av == nullptr) return nullptr;
    AVCodecContext* context = NewDecoder(*av);
    AVPacket* packet = av->packetAlloc();
    AVFrame* frame = av->frameAlloc();
    if (context != nullptr && packet != nullptr && frame != nullptr) {
        if (auto driver =
                std::unique_ptr<CodecDriver>(new (std::nothrow) Gsm610Driver(*av, context, packet, frame))) {
            return driver;
        }
    }
    av->freeContext(&context);
    av->packetFree(&packet);
    av->frameFree(&frame);
    return nullptr;
}

}  // namespace

const CodecEntry kGsm610Codec = {WAVE_FORMAT_GSM610, CheckGsm610, OpenGsm610};

}  // namespace acm
