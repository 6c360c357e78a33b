#include "audio/read_wave_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "audio/audio_handler.h"
#include "base/clear_beyond.h"
#include "io/async_file_reader.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

// The samples of a range that do not lie wholly in the file as it was
// opened (a header that promises more audio than the file holds) are stored
// silence, so that they convert to 0.0 whatever the encoding: an unsigned
// 8-bit zero byte is full scale (-1.0), its silence is 0x80. A sample that
// the end of the file cuts through is silence too.
void StoreSilencePastEnd(const AsyncFileReader& reader, const AudioHandler& handler, int64_t byteOffset,
                         int64_t byteCount, uint8_t* destination) {
    const int64_t inFile = std::clamp<int64_t>(reader.FileSize() - byteOffset, 0, byteCount);
    const uint32_t width = handler.BytesPerSample();
    if (inFile == byteCount || width == 0) return;
    const int64_t wholeSamples = inFile - inFile % width;
    const uint8_t silence = handler.StoredType() == kSampleUInt8 ? 0x80 : 0x00;
    ClearBeyond(destination, std::size_t(wholeSamples), std::size_t(byteCount), silence);
}

}  // namespace

ReadOutcome WaveFrameReader::ReadFrames(AsyncFileReader* reader, const AudioHandler& handler,
                                        int64_t position, uint32_t frameCount, uint8_t* destination,
                                        uint32_t& framesRead) {
    framesRead = 0;
    if (reader == nullptr) return wave_import::resNotOpen;

    // The range is one signed 32-bit byte count: a frame size or a request
    // that does not fit is refused rather than wrapped into a shorter read.
    // The handler's block (32768 bytes, or one frame of at most 65535 channels of 8
    // bytes) always fits.
    constexpr int64_t kMaxRangeBytes = std::numeric_limits<int32_t>::max();
    const int64_t bytesPerFrame = int64_t{handler.BytesPerSample()} * handler.SourceChannels();
    if (bytesPerFrame > kMaxRangeBytes) return wave_import::resBadRequest;
    const int64_t byteCount = bytesPerFrame * frameCount;
    if (byteCount > kMaxRangeBytes) return wave_import::resBadRequest;

    int64_t byteOffset = 0;
    if (__builtin_mul_overflow(bytesPerFrame, position, &byteOffset) ||
        __builtin_add_overflow(byteOffset, handler.DataOffset(), &byteOffset)) {
        return wave_import::resBadRequest;
    }

    const ReadOutcome result = reader->ReadRange(byteOffset, static_cast<int32_t>(byteCount), destination);
    // Frames count as delivered only when the range was read.
    if (!result.ok()) return result;
    framesRead = frameCount;
    StoreSilencePastEnd(*reader, handler, byteOffset, byteCount, destination);
    return result;
}

FrameReader& WaveFrames() {
    static WaveFrameReader reader;
    return reader;
}

}  // namespace wave_module
