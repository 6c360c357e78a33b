#include "edit/trim_plan.h"

#include <algorithm>
#include <cstdint>

#include "acm/acm.h"
#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "edit/trim_header.h"
#include "wave/format_header.h"

namespace wave_module {
namespace {

inline constexpr uint32_t kPcmFormatSize = 16;
// The RIFF size field is 32 bits: an output whose bytes past its first 8 do
// not fit in it is written in the 64-bit form.
inline constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFu;

// The fmt body written out: 16 bytes, or an extensible format's header and
// cbSize bytes of extension, never more than the body the chunk index stored.
uint32_t OutputFormatSize(const StoredFormat& format) {
    if (format.header.tag != WAVE_FORMAT_EXTENSIBLE) return kPcmFormatSize;
    uint32_t size = kFmtExtension + format.header.cbSize;
    if (size > format.fmtSize) size = format.fmtSize;
    if (size > kSourceFormatCapacity) size = kSourceFormatCapacity;
    return size;
}

}  // namespace

// None for compressed data, a zero width, or a stored block alignment that
// disagrees with the width the handler reads in (20-bit samples in 3-byte
// containers, say), where a copy in handler frames would cut through frames.
std::optional<uint32_t> CopyableFrameBytes(const WaveFileState& state) {
    const AudioHandler& handler = state.Handler();
    if (handler.StoredType() == kSampleCompressed) return std::nullopt;
    if (handler.SequentialOnly()) return std::nullopt;
    const uint64_t frameBytes = uint64_t(handler.BytesPerSample()) * handler.SourceChannels();
    if (frameBytes == 0 || frameBytes != state.Format().header.blockAlign) return std::nullopt;
    if (handler.DataOffset() < 0) return std::nullopt;
    return uint32_t(frameBytes);
}

uint64_t TrimFramesToCopy(const WaveFileState& state, const TrimRequest& trim) {
    // A range past the frames the data chunk holds is cut there; the copy of
    // the frames present then ends with resIoFailed, as one whose file ends
    // sooner does.
    const int64_t totalFrames = state.Handler().TotalFrames();
    uint64_t framesPresent = 0;
    if (totalFrames > int64_t(trim.startFrame)) framesPresent = uint64_t(totalFrames) - trim.startFrame;
    return std::min<uint64_t>(trim.frameCount, framesPresent);
}

TrimPlan PlanTrim(const WaveFileState& state, uint32_t frameBytes, const TrimRequest& trim, uint64_t room) {
    TrimPlan plan{};
    plan.frameBytes = frameBytes;
    plan.formatSize = OutputFormatSize(state.Format());
    // A RIFF chunk body starts at an even offset: an odd fmt body is padded.
    plan.formatPad = plan.formatSize & 1;
    plan.framesToCopy = TrimFramesToCopy(state, trim);

    plan.formatBodyOffset = kFormatBodyOffset;
    plan.fillerPosition = plan.formatBodyOffset + plan.formatSize + plan.formatPad;
    // Filler and data headers, then the audio on the next aligned offset
    // that leaves the filler at least the room asked for.
    const uint64_t headers = plan.fillerPosition + 2 * kChunkHeaderBytes;
    const uint64_t aligned =
        (headers + room + kTrimAudioAlignment - 1) / kTrimAudioAlignment * kTrimAudioAlignment;
    plan.dataStart = uint32_t(aligned);
    plan.fillerSize = uint32_t(aligned - headers);
    plan.dataSizePosition = plan.dataStart - 4;

    // The form is chosen for the whole copy: one that passes the 32-bit
    // sizes is RF64 from its first byte, even if it is cancelled short.
    const uint64_t riffBytes = plan.dataStart - 8 + plan.framesToCopy * frameBytes + 1;
    plan.form64 = riffBytes > kMaxRiffSize;
    plan.sourcePosition = state.Handler().DataOffset() + int64_t(trim.startFrame) * int64_t(frameBytes);
    return plan;
}

}  // namespace wave_module
