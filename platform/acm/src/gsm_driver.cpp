// GSM 6.10 in its WAVE packing (tag 0x31): 65-byte blocks of two frames of
// 160 samples, the first 33 bytes long and the second 32, decoded by libgsm,
// whose filter memory carries on from block to block.
#include <gsm.h>

#include <cstring>
#include <new>

#include "block_codec_driver.h"
#include "format_bytes.h"

namespace acm {
namespace {

constexpr uint32_t kBlockBytes = 65;
constexpr uint32_t kFirstFrameBytes = 33;
constexpr uint32_t kFrameSamples = 160;
constexpr uint32_t kBlockSamples = 2 * kFrameSamples;

MMRESULT CheckGsm610(const WAVEFORMATEX& f) {
    if (f.nChannels != 1 || f.nSamplesPerSec == 0) return ACMERR_NOTPOSSIBLE;
    if (f.nBlockAlign != kBlockBytes) return ACMERR_NOTPOSSIBLE;
    // wSamplesPerBlock, where the format carries it, must be the packing's.
    if (f.cbSize >= 2 && ExtensionU16(f, 0) != kBlockSamples) return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

gsm NewWav49Decoder() {
    gsm handle = gsm_create();
    if (!handle) return nullptr;
    int on = 1;
    gsm_option(handle, GSM_OPT_WAV49, &on);
    return handle;
}

class Gsm610Driver final : public BlockCodecDriver {
public:
    explicit Gsm610Driver(gsm handle) : BlockCodecDriver(kBlockBytes, kBlockSamples * 2), handle_(handle) {}
    ~Gsm610Driver() override { gsm_destroy(handle_); }
    Gsm610Driver(const Gsm610Driver&) = delete;
    Gsm610Driver& operator=(const Gsm610Driver&) = delete;

    bool Reset() override {
        // libgsm offers no reset of a decoder; a new one starts from silence.
        gsm fresh = NewWav49Decoder();
        if (!fresh) return false;
        gsm_destroy(handle_);
        handle_ = fresh;
        return true;
    }

protected:
    void DecodeBlocks(const uint8_t* source, uint8_t* destination, uint32_t blocks) override {
        // libgsm takes writable input: it gets a copy of each block, so the
        // caller's buffer stays untouched.
        gsm_byte block[kBlockBytes];
        gsm_signal samples[kBlockSamples];
        for (uint32_t b = 0; b < blocks; ++b) {
            std::memcpy(block, source + b * kBlockBytes, kBlockBytes);
            // Both halves in order: the WAVE packing alternates frame parity.
            gsm_decode(handle_, block, samples);
            gsm_decode(handle_, block + kFirstFrameBytes, samples + kFrameSamples);
            uint8_t* out = destination + b * kBlockSamples * 2;
            for (uint32_t i = 0; i < kBlockSamples; ++i) StoreS16(out + 2 * i, samples[i]);
        }
    }

private:
    gsm handle_;
};

std::unique_ptr<CodecDriver> OpenGsm610(const WAVEFORMATEX&) {
    gsm handle = NewWav49Decoder();
    if (!handle) return nullptr;
    auto driver = std::unique_ptr<CodecDriver>(new (std::nothrow) Gsm610Driver(handle));
    if (!driver) gsm_destroy(handle);
    return driver;
}

}  // namespace

const CodecEntry kGsm610Codec = {WAVE_FORMAT_GSM610, CheckGsm610, OpenGsm610};

}  // namespace acm
