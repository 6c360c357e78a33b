// The handler's read callback: stored frames become one byte range of the
// reader.
#include <cstdint>
#include <limits>

#include "audio/audio_handler.h"
#include "io/async_file_reader.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {

int32_t ReadWaveFrames(void* context, AudioHandler* handler, int64_t position, uint32_t frameCount,
                       uint8_t* destination, uint32_t* framesRead) {
    if (framesRead != nullptr) *framesRead = 0;
    auto* reader = static_cast<AsyncFileReader*>(context);
    // The host passes the slot's value on; -1 is a closed file.
    if (reader == nullptr || reinterpret_cast<uintptr_t>(reader) == wave_import::kNoReader) {
        return wave_import::resNotOpen;
    }
    if (handler == nullptr || framesRead == nullptr) return wave_import::resBadRequest;

    // The range is one signed 32-bit byte count: a frame size or a request
    // that does not fit is refused rather than wrapped into a shorter read.
    // The handler's 32768-byte block always fits.
    constexpr int64_t kMaxRangeBytes = std::numeric_limits<int32_t>::max();
    const int64_t bytesPerFrame = int64_t{handler->bytesPerSample} * handler->sourceChannels;
    if (bytesPerFrame > kMaxRangeBytes) return wave_import::resBadRequest;
    const int64_t byteCount = bytesPerFrame * frameCount;
    if (byteCount > kMaxRangeBytes) return wave_import::resBadRequest;

    int64_t byteOffset = 0;
    if (__builtin_mul_overflow(bytesPerFrame, position, &byteOffset) ||
        __builtin_add_overflow(byteOffset, handler->dataOffset, &byteOffset)) {
        return wave_import::resBadRequest;
    }

    const int32_t result = reader->ReadRange(byteOffset, static_cast<int32_t>(byteCount), destination);
    // Frames count as delivered only when the range was read.
    if (result == wave_import::resOk) *framesRead = frameCount;
    return result;
}

}  // namespace wave_module
