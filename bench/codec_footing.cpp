// The compressed decoders on one footing: each library that a figure of
// wavbench rests on, called directly on the data chunk of the same file in
// memory, in a program built for i386 (as the module is) and again for
// x86-64 (as the machine's ffmpeg is). libgsm and libmpg123 are what the
// module's codec drivers call; libavcodec is what ffmpeg decodes with. The
// i386 over x86-64 rate of one library is the cost of the 32-bit build; the
// two libraries at the same width compare the decoders themselves.
//
// Usage: codec_footing [--runs N] FILE...  (each a WAV of tag 6, 7, 0x31 or
// 0x55). Each figure is the median of N decodes, in million samples a second.

extern "C" {
#include <gsm.h>
#include <libavcodec/avcodec.h>
#include <mpg123.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Wave {
    uint16_t tag = 0;
    int channels = 0;
    int rate = 0;
    int blockAlign = 0;
    Bytes data;
};

bool ReadWave(const std::string& path, Wave& w) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return false;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = U32(&file[at + 4]);
        const std::size_t body = at + 8, end = std::min<std::size_t>(file.size(), body + size);
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16) {
            w.tag = U16(&file[body]);
            w.channels = U16(&file[body + 2]);
            w.rate = int(U32(&file[body + 4]));
            w.blockAlign = U16(&file[body + 12]);
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            w.data.assign(file.begin() + std::ptrdiff_t(body), file.begin() + std::ptrdiff_t(end));
            return w.tag != 0;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// Samples (frames x channels) of one whole decode; 0 on failure.
using Decoder = std::function<uint64_t(const Wave&)>;

uint64_t DecodeLibgsm(const Wave& w) {
    constexpr int kBlock = 65, kFirst = 33;
    gsm handle = gsm_create();
    if (!handle) return 0;
    int on = 1;
    gsm_option(handle, GSM_OPT_WAV49, &on);
    gsm_byte block[kBlock];
    gsm_signal samples[320];
    uint64_t total = 0;
    int64_t sink = 0;
    for (std::size_t at = 0; at + kBlock <= w.data.size(); at += kBlock) {
        std::memcpy(block, &w.data[at], kBlock);
        if (gsm_decode(handle, block, samples) != 0 || gsm_decode(handle, block + kFirst, samples + 160) != 0)
            break;
        sink += samples[7];
        total += 320;
    }
    gsm_destroy(handle);
    return total + uint64_t(sink & 0);
}

uint64_t DecodeLibmpg123(const Wave& w) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return 0;
    uint64_t total = 0;
    const long flags =
        MPG123_QUIET | MPG123_IGNORE_INFOFRAME | (w.channels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO);
    if (mpg123_param(h, MPG123_FLAGS, flags, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK &&
        mpg123_format(h, w.rate, w.channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) ==
            MPG123_OK &&
        mpg123_open_feed(h) == MPG123_OK && mpg123_feed(h, w.data.data(), w.data.size()) == MPG123_OK) {
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int r = mpg123_decode_frame(h, &number, &audio, &bytes);
            if (r == MPG123_NEW_FORMAT) continue;
            if (r != MPG123_OK) break;
            total += bytes / 2;
        }
    }
    mpg123_delete(h);
    return total;
}

// One decoder of libavcodec fed the data chunk: whole blocks for the block
// codecs, frames found by the codec's parser for MPEG audio.
uint64_t DecodeLibavcodec(const Wave& w) {
    AVCodecID id;
    switch (w.tag) {
        case 6: id = AV_CODEC_ID_PCM_ALAW; break;
        case 7: id = AV_CODEC_ID_PCM_MULAW; break;
        case 0x31: id = AV_CODEC_ID_GSM_MS; break;
        case 0x55: id = AV_CODEC_ID_MP3; break;
        default: return 0;
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVCodecParserContext* parser = id == AV_CODEC_ID_MP3 ? av_parser_init(id) : nullptr;
    uint64_t total = 0;
    bool ok = ctx && packet && frame && (id != AV_CODEC_ID_MP3 || parser);
    if (ok) {
        ctx->sample_rate = w.rate;
        av_channel_layout_default(&ctx->ch_layout, w.channels);
        ctx->block_align = w.blockAlign;
        ctx->thread_count = 1;
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    const auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) total += uint64_t(frame->nb_samples) * w.channels;
    };
    // G.711 gets 4 KiB a packet; the GSM decoder takes one block a packet.
    const std::size_t step = id == AV_CODEC_ID_GSM_MS ? std::size_t(std::max(1, w.blockAlign)) : 4096;
    for (std::size_t at = 0; ok && at < w.data.size();) {
        if (parser) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, &w.data[at],
                                              int(w.data.size() - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used <= 0 && outSize == 0) break;
            at += std::size_t(std::max(used, 0));
            if (outSize == 0) continue;
            packet->data = out;
            packet->size = outSize;
        } else {
            packet->data = const_cast<uint8_t*>(&w.data[at]);
            packet->size = int(std::min(step, w.data.size() - at) / std::max(1, w.blockAlign) *
                               std::max(1, w.blockAlign));
            if (packet->size == 0) break;
            at += std::size_t(packet->size);
        }
        if (avcodec_send_packet(ctx, packet) < 0) break;
        drain();
    }
    if (ok && avcodec_send_packet(ctx, nullptr) == 0) drain();
    if (parser) av_parser_close(parser);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return total;
}

// The samples of the last decode, which each decoder's must match.
uint64_t lastSamples = 0;

double MedianRate(const Decoder& decode, const Wave& w, int runs) {
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t samples = decode(w);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (samples == 0) return 0;
        lastSamples = samples;
        rates.push_back(double(samples) / t / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

const char* CodecName(uint16_t tag) {
    switch (tag) {
        case 6: return "A-law";
        case 7: return "mu-law";
        case 0x31: return "GSM 6.10";
        case 0x55: return "MPEG audio";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: codec_footing [--runs N] FILE...\n");
        return 2;
    }
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    av_log_set_level(AV_LOG_ERROR);
    std::printf("%d-bit build, Msamples/s, median of %d decodes in memory\n", int(sizeof(void*) * 8), runs);
    std::printf("  %-12s %10s %10s %14s\n", "", "libavcodec", "module's", "samples");
    for (const std::string& path : paths) {
        Wave w;
        if (!ReadWave(path, w)) {
            std::fprintf(stderr, "codec_footing: cannot read %s\n", path.c_str());
            return 1;
        }
        const double theirs = MedianRate(DecodeLibavcodec, w, runs);
        const uint64_t theirSamples = lastSamples;
        double ours = 0;
        if (w.tag == 0x31) ours = MedianRate(DecodeLibgsm, w, runs);
        if (w.tag == 0x55) ours = MedianRate(DecodeLibmpg123, w, runs);
        std::printf("  %-12s %10.1f", CodecName(w.tag), theirs);
        if (ours > 0) {
            std::printf(" %10.1f", ours);
        } else {
            std::printf(" %10s", "-");
        }
        std::printf(" %14llu", static_cast<unsigned long long>(theirSamples));
        if (ours > 0) {
            std::printf(" / %llu (%s)", static_cast<unsigned long long>(lastSamples),
                        w.tag == 0x31 ? "libgsm" : "libmpg123");
        }
        std::printf("\n");
    }
    return 0;
}
