#include "audio/cached_copy_out.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/audio_handler.h"
#include "audio/sample_conversion.h"
#include "io/async_file_reader.h"
#include "io/channel_block.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

// Stored bytes converted and de-interleaved at a time, each step's bytes
// asked for a prefetch distance ahead of their use.
constexpr std::size_t kStepBytes = 4096;

// The cached block is in memory, not in any cache: each step's stored bytes
// are asked for this far ahead of their use, which keeps the loads from
// waiting on memory. Without it stored floats moved at under half the
// machine's read rate; 8 KiB ahead measured best for them among 4, 8, 16 and
// 32 KiB. The prefetch runs on to the end of the cached block, past the end
// of the request, so that a request that continues where this one ends
// finds its first bytes on their way, and asks only for what lies beyond
// them: a prefetch of a line already on its way still takes a load's slot,
// and asking again took a third of the time of 4096-frame 16-bit mono
// requests.
constexpr std::size_t kPrefetchAhead = 8192;

void Prefetch(const uint8_t* from, const uint8_t* to) {
#if defined(__SSE2__)
    for (; from < to; from += 64) _mm_prefetch(reinterpret_cast<const char*>(from), _MM_HINT_T0);
#else
    (void)from;
    (void)to;
#endif
}

// A stream of one channel of a file this wide reads it from a copy of the
// frames kept channel after channel: read in place, each of its samples
// costs it a cache line or more of the other channels' bytes, and a host
// that imports every channel pays the file's bytes once per channel. A
// copy is a read and a write of its block, and the others then read
// 1/channels of its bytes. It pays only where other streams of the file
// come to it, so a reader makes copies once streams of two channels have
// read through it (a host that opens the file once for every stream, with
// a cache of its own for each, never shares them), and the copies it
// finds serve any stream. Below this width a host that takes from streams
// only the channels the six outputs leave out reads fewer than three, and
// the copy costs more than it saves.
constexpr uint32_t kChannelCopyFromChannels = 9;

bool CopyOutFromChannelBlock(AudioHandler& handler, AsyncFileReader& file, uint32_t channel,
                             float* const* buffers, ImportCursor& cursor) {
    const FrameLayout layout{handler.DataOffset(), handler.BytesPerSample(), handler.SourceChannels()};
    const CopyMaking making =
        file.NoteStreamChannel(channel) ? CopyMaking::kFindOrMake : CopyMaking::kFindOnly;
    ChannelBlockView view;
    if (!ViewChannelBlock(file, layout, cursor.position, &view, making).ok()) return false;
    const uint32_t n = std::min(cursor.remaining, view.frames);
    handler.DeliverRows(handler.StoredType(), view.rows, view.rowStride, n, buffers, cursor.outIndex);
    ReleaseChannelBlock(view);
    cursor.Advance(n);
    return true;
}

}  // namespace

bool CopyOutFromCache(AudioHandler& handler, AsyncFileReader* file, float* const* buffers,
                      ImportCursor& cursor) {
    const uint32_t frameBytes = handler.CachedFrameBytes();
    if (file == nullptr || frameBytes == 0) return false;
    int64_t byteOffset = 0;
    if (__builtin_mul_overflow(int64_t{frameBytes}, cursor.position, &byteOffset) ||
        __builtin_add_overflow(byteOffset, handler.DataOffset(), &byteOffset)) {
        return false;
    }
    // Frames that do not lie wholly in the file as it was opened are the
    // block path's: it stores them as silence of their encoding.
    if (file->FileSize() - byteOffset < int64_t{frameBytes}) return false;
    // Where no copy can be had the frames are read in place as for any
    // stream.
    if (handler.SourceChannels() >= kChannelCopyFromChannels) {
        if (const std::optional<uint32_t> channel = handler.SoleSourceChannel();
            channel && CopyOutFromChannelBlock(handler, *file, *channel, buffers, cursor)) {
            return true;
        }
    }
    const uint8_t* stored = nullptr;
    uint32_t count = 0;
    if (!handler.CachedBlock().View(*file, byteOffset, &stored, &count).ok()) return false;
    // The view ends at the end of the file as it was opened, so its whole
    // frames all lie in the file.
    const uint32_t n =
        uint64_t{cursor.remaining} * frameBytes <= count ? cursor.remaining : count / frameBytes;
    if (n == 0) return false;

    const uint8_t* const viewEnd = stored + count;
    // The request's first bytes, where the last request did not ask for
    // them: it did when it ended here or a little further on.
    const int64_t ahead = handler.PrefetchedTo().value_or(byteOffset) - byteOffset;
    const int64_t askedAlready = ahead > 0 && ahead <= int64_t(kPrefetchAhead) ? ahead : 0;
    Prefetch(std::min(stored + askedAlready, viewEnd), std::min(stored + kPrefetchAhead, viewEnd));
    const std::size_t bytes = std::size_t(n) * frameBytes;
    const SampleType type = handler.StoredType();
    const uint32_t stepFrames = std::max<uint32_t>(1, uint32_t(kStepBytes / frameBytes));
    for (uint32_t done = 0; done < n;) {
        const uint32_t step = std::min(stepFrames, n - done);
        const uint8_t* const at = stored + std::size_t(done) * frameBytes;
        const std::size_t stepBytes = std::size_t(step) * frameBytes;
        Prefetch(std::min(at + kPrefetchAhead, viewEnd), std::min(at + kPrefetchAhead + stepBytes, viewEnd));
        handler.DeliverStored(type, at, step, buffers, cursor.outIndex + done);
        done += step;
    }
    const auto reached = std::min<std::size_t>(bytes + kPrefetchAhead, count);
    handler.SetPrefetchedTo(byteOffset + int64_t(reached));
    cursor.Advance(n);
    return true;
}

}  // namespace wave_module
