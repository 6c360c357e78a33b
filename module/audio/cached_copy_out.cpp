#include "audio/cached_copy_out.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/audio_handler.h"
#include "audio/read_wave_frames.h"
#include "io/async_file_reader.h"
#include "io/reader_value.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

// Floats converted at a time: the chunk, the stored bytes it comes from and
// the output stretches it goes to stay in the first-level cache between the
// two passes. 8 KiB of floats measured fastest among 4, 8 and 16 KiB.
constexpr uint32_t kChunkFloats = 2048;

// Stored floats that need no conversion are de-interleaved straight from the
// block, this many bytes at a time.
constexpr std::size_t kStoredChunkBytes = 4096;

// The cached block is in memory, not in any cache: each chunk's stored bytes
// are asked for this far ahead of their use, which keeps the loads from
// waiting on memory. Without it stored floats moved at under half the
// machine's read rate; 8 KiB ahead measured best for them among 4, 8, 16 and
// 32 KiB, and the conversions, which are slower than memory, differ little.
constexpr std::size_t kPrefetchAhead = 8192;

void Prefetch(const uint8_t* from, const uint8_t* to) {
#if defined(__SSE2__)
    for (; from < to; from += 64) _mm_prefetch(reinterpret_cast<const char*>(from), _MM_HINT_T0);
#else
    (void)from;
    (void)to;
#endif
}

bool ReadsThroughReader(const AudioHandler& handler, const void* reader) {
    return handler.ReadsWith(ReadWaveFrames) && ReaderFromValue(reader) != nullptr;
}

}  // namespace

bool CopyOutFromCache(const AudioHandler& handler, void* reader, float* const* buffers, int64_t& position,
                      uint32_t& remaining, uint32_t& outIndex) {
    const uint32_t channels = handler.SourceChannels();
    const SampleType type = handler.StoredType();
    const uint32_t width = StoredWidth(type);
    const int64_t dataOffset = handler.DataOffset();
    if (!ReadsThroughReader(handler, reader) || width == 0 || width != handler.BytesPerSample() ||
        channels == 0 || channels > kChunkFloats || dataOffset < 0) {
        return false;
    }
    // A request shorter than a handler block is better served by one: the
    // block then serves the requests that follow as well.
    const uint32_t blockCapacity = handler.BlockCapacity();
    if (blockCapacity == 0 || remaining < blockCapacity) return false;
    // 16-bit mono and stereo convert faster from the handler's block, which a
    // copy brings into the cache first: served from the cached block they
    // measured 10-15% slower, while 16-bit 5.1 gains a fifth.
    if (type == kSampleInt16 && channels <= 2) return false;

    const int64_t frameBytes = int64_t{width} * channels;
    int64_t byteOffset = 0;
    if (__builtin_mul_overflow(frameBytes, position, &byteOffset) ||
        __builtin_add_overflow(byteOffset, dataOffset, &byteOffset)) {
        return false;
    }
    auto& file = *static_cast<AsyncFileReader*>(reader);
    // Frames that do not lie wholly in the file as it was opened are the
    // block path's: it stores them as silence of their encoding.
    const int64_t framesInFile = (file.FileSize() - byteOffset) / frameBytes;
    if (framesInFile <= 0) return false;
    BlockView view;
    if (!file.ViewBlock(byteOffset, &view).ok()) return false;
    const uint32_t n =
        static_cast<uint32_t>(std::min<int64_t>({remaining, view.count / frameBytes, framesInFile}));
    if (n == 0) {
        AsyncFileReader::ReleaseView(view);
        return false;
    }

    const uint8_t* const stored = view.bytes;
    const uint8_t* const storedEnd = stored + std::size_t(n) * frameBytes;
    // Stored floats are already the delivered ones: de-interleaved in place.
    const bool asStored = type == kSampleFloat32 && std::endian::native == std::endian::little;
    alignas(64) float chunk[kChunkFloats];
    const uint32_t chunkFrames =
        asStored ? std::max<uint32_t>(1, uint32_t(kStoredChunkBytes / frameBytes)) : kChunkFloats / channels;
    for (uint32_t done = 0; done < n;) {
        const uint32_t step = std::min(chunkFrames, n - done);
        const uint8_t* const at = stored + std::size_t(done) * frameBytes;
        const std::size_t bytes = std::size_t(step) * frameBytes;
        Prefetch(std::min(at + kPrefetchAhead, storedEnd), std::min(at + kPrefetchAhead + bytes, storedEnd));
        if (asStored) {
            handler.DeliverFrames(at, step, buffers, outIndex + done);
        } else {
            ConvertSamples(type, at, chunk, step * channels);
            handler.DeliverFrames(chunk, step, buffers, outIndex + done);
        }
        done += step;
    }
    AsyncFileReader::ReleaseView(view);
    remaining -= n;
    position += n;
    outIndex += n;
    return true;
}

}  // namespace wave_module
