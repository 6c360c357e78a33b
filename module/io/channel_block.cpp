#include "io/channel_block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wave_import/results.h"

namespace wave_module {
namespace {

// What a copy was made from, at the start of its entry: the key alone names
// only the copy's place in the file, so a copy of another layout (or
// anything else under the key) is never taken for it.
struct CopyHeader {
    int64_t dataOffset;
    int64_t firstFrame;
    uint32_t sampleBytes;
    uint32_t channels;
    uint32_t frames;
    uint32_t tag;
};
// Rows start 64 bytes in, on the entry's alignment.
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(CopyHeader) <= kHeaderBytes);
// Every copy takes a buffer of a reader block's size, header included, so
// that the host serves it from the same pieces of memory as the blocks.
constexpr int32_t kEntryBytes = kReaderBlockSize;
constexpr uint32_t kCopyTag = 0x50435443;  // "CTCP"

// Copy k of the file sits under key -1 - k, below the blocks' keys 0 and up.
constexpr int64_t kMaxCopies = int64_t{std::numeric_limits<int32_t>::max()} + 1;

int64_t FrameBytes(const FrameLayout& layout) { return int64_t{layout.sampleBytes} * layout.channels; }

// Frames of which every byte lies in the file as it was opened.
int64_t FramesInFile(const AsyncFileReader& reader, const FrameLayout& layout) {
    const int64_t bytes = reader.FileSize() - layout.dataOffset;
    return bytes > 0 ? bytes / FrameBytes(layout) : 0;
}

// n frames at src to rows: channel c of frame i goes to rows[c x rowStride +
// i x W]. A tile of frames stays in the first-level cache while every
// channel's part of it is written.
template <std::size_t W>
void TransposeScalar(const uint8_t* src, uint32_t n, uint32_t channels, uint8_t* rows,
                     std::size_t rowStride) {
    constexpr uint32_t kTileFrames = 64;
    const std::size_t frameBytes = std::size_t(channels) * W;
    for (uint32_t t = 0; t < n; t += kTileFrames) {
        const uint32_t m = std::min(kTileFrames, n - t);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* in = src + t * frameBytes + std::size_t(c) * W;
            uint8_t* out = rows + c * rowStride + std::size_t(t) * W;
            for (uint32_t i = 0; i < m; ++i) std::memcpy(out + i * W, in + i * frameBytes, W);
        }
    }
}

#if defined(__SSE2__)
// Eight 16-bit samples of eight frames, frameBytes apart from at, to eight
// rows of eight samples, rowStride apart from out, transposed in registers.
template <bool Streaming>
[[gnu::always_inline]] inline void Transpose8x8(const uint8_t* at, std::size_t frameBytes, uint8_t* out,
                                                std::size_t rowStride) {
    const auto load = [&](int i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i * frameBytes));
    };
    const __m128i a0 = load(0), a1 = load(1), a2 = load(2), a3 = load(3);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    const __m128i a4 = load(4), a5 = load(5), a6 = load(6), a7 = load(7);
    const __m128i b4 = _mm_unpacklo_epi16(a4, a5), b5 = _mm_unpackhi_epi16(a4, a5);
    const __m128i b6 = _mm_unpacklo_epi16(a6, a7), b7 = _mm_unpackhi_epi16(a6, a7);
    const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
    const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
    const auto store = [&](std::size_t row, __m128i v) {
        if constexpr (Streaming) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + row * rowStride), v);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + row * rowStride), v);
        }
    };
    store(0, _mm_unpacklo_epi64(c0, c4));
    store(1, _mm_unpackhi_epi64(c0, c4));
    store(2, _mm_unpacklo_epi64(c1, c5));
    store(3, _mm_unpackhi_epi64(c1, c5));
    store(4, _mm_unpacklo_epi64(c2, c6));
    store(5, _mm_unpackhi_epi64(c2, c6));
    store(6, _mm_unpacklo_epi64(c3, c7));
    store(7, _mm_unpackhi_epi64(c3, c7));
}

// 16-bit samples, channels a multiple of 8. A tile of 32 frames writes each
// row a whole 64-byte line at a time while the tile's stored bytes stay in
// the first-level cache.
void Transpose16(const uint8_t* src, uint32_t n, uint32_t channels, uint8_t* rows, std::size_t rowStride) {
    constexpr uint32_t kTileFrames = 32;
    const std::size_t frameBytes = std::size_t(channels) * 2;
    const uint32_t whole = n - n % kTileFrames;
    // Rows 16-byte aligned take their lines past the caches: the copy is
    // read again only a channel at a time, and written in place the lines
    // were first read from memory for nothing.
    const bool streaming = rowStride % 16 == 0 && reinterpret_cast<uintptr_t>(rows) % 16 == 0;
    for (uint32_t tile = 0; tile < whole; tile += kTileFrames) {
        for (uint32_t c = 0; c < channels; c += 8) {
            for (uint32_t t = tile; t < tile + kTileFrames; t += 8) {
                const uint8_t* at = src + t * frameBytes + std::size_t(c) * 2;
                uint8_t* out = rows + c * rowStride + std::size_t(t) * 2;
                if (streaming) {
                    Transpose8x8<true>(at, frameBytes, out, rowStride);
                } else {
                    Transpose8x8<false>(at, frameBytes, out, rowStride);
                }
            }
        }
    }
    _mm_sfence();
    TransposeScalar<2>(src + whole * frameBytes, n - whole, channels, rows + std::size_t(whole) * 2,
                       rowStride);
}
#endif

void Transpose(const uint8_t* src, uint32_t n, const FrameLayout& layout, uint8_t* rows,
               std::size_t rowStride) {
    switch (layout.sampleBytes) {
        case 1: return TransposeScalar<1>(src, n, layout.channels, rows, rowStride);
        case 2:
#if defined(__SSE2__)
            if (layout.channels % 8 == 0) return Transpose16(src, n, layout.channels, rows, rowStride);
#endif
            return TransposeScalar<2>(src, n, layout.channels, rows, rowStride);
        case 3: return TransposeScalar<3>(src, n, layout.channels, rows, rowStride);
        case 4: return TransposeScalar<4>(src, n, layout.channels, rows, rowStride);
        case 8: return TransposeScalar<8>(src, n, layout.channels, rows, rowStride);
        default: return;
    }
}

bool Matches(const CopyHeader& header, const FrameLayout& layout, int64_t firstFrame, uint32_t frames) {
    return header.tag == kCopyTag && header.dataOffset == layout.dataOffset &&
           header.sampleBytes == layout.sampleBytes && header.channels == layout.channels &&
           header.firstFrame == firstFrame && header.frames == frames;
}

// Fills rows with the frames [first, first + frames) of the file, from the
// cached blocks in place; only a frame that two blocks share is copied out
// whole first.
ReadOutcome FillRows(AsyncFileReader& reader, const FrameLayout& layout, int64_t first, uint32_t frames,
                     uint8_t* rows, std::size_t rowStride) {
    const int64_t frameBytes = FrameBytes(layout);
    std::vector<uint8_t> straddling;
    for (uint32_t done = 0; done < frames;) {
        const int64_t position = layout.dataOffset + (first + done) * frameBytes;
        BlockView view;
        if (const ReadOutcome result = reader.ViewBlock(position, &view); !result.ok()) return result;
        const auto whole = static_cast<uint32_t>(std::min<int64_t>(view.count / frameBytes, frames - done));
        if (whole > 0)
            Transpose(view.bytes, whole, layout, rows + std::size_t(done) * layout.sampleBytes, rowStride);
        AsyncFileReader::ReleaseView(view);
        if (whole > 0) {
            done += whole;
            continue;
        }
        straddling.resize(std::size_t(frameBytes));
        if (const ReadOutcome result = reader.ReadRange(position, int32_t(frameBytes), straddling.data());
            !result.ok()) {
            return result;
        }
        Transpose(straddling.data(), 1, layout, rows + std::size_t(done) * layout.sampleBytes, rowStride);
        ++done;
    }
    return wave_import::resOk;
}

}  // namespace

uint32_t ChannelBlockFrames(const FrameLayout& layout) {
    const int64_t frameBytes = FrameBytes(layout);
    constexpr int64_t kRowBytes = kEntryBytes - int64_t(kHeaderBytes);
    if (frameBytes <= 0 || frameBytes > kRowBytes) return 0;
    // Rows of whole 64-byte lines where that leaves each one line at least.
    const int64_t lineRow = kRowBytes / layout.channels / 64 * 64;
    if (lineRow >= 64 && lineRow >= layout.sampleBytes)
        return static_cast<uint32_t>(lineRow / layout.sampleBytes);
    return static_cast<uint32_t>(kRowBytes / frameBytes);
}

ReadOutcome ViewChannelBlock(AsyncFileReader& reader, const FrameLayout& layout, int64_t frame,
                             ChannelBlockView* view, CopyMaking making) {
    *view = ChannelBlockView{};
    const uint32_t perCopy = ChannelBlockFrames(layout);
    // No frame size, no copy: checked before anything divides by it.
    if (perCopy == 0 || layout.dataOffset < 0 || frame < 0) return wave_import::resIoFailed;
    const int64_t framesInFile = FramesInFile(reader, layout);
    if (frame >= framesInFile) return wave_import::resIoFailed;
    const int64_t copyIndex = frame / perCopy;
    if (copyIndex >= kMaxCopies) return wave_import::resIoFailed;
    const int32_t key = static_cast<int32_t>(-1 - copyIndex);
    const int64_t first = copyIndex * perCopy;
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(perCopy, framesInFile - first));
    // A row's bytes rounded up to a whole line where the copy has room for it.
    const std::size_t rowBytes = std::size_t(frames) * layout.sampleBytes;
    const std::size_t lineRow = (rowBytes + 63) / 64 * 64;
    const std::size_t rowStride =
        kHeaderBytes + lineRow * layout.channels <= std::size_t(kEntryBytes) ? lineRow : rowBytes;
    const std::size_t entryBytes = kEntryBytes;

    BlockView entry;
    CopyHeader header{};
    bool found = reader.FindEntry(key, &entry);
    if (found) {
        found = std::size_t(entry.count) >= entryBytes;
        if (found) std::memcpy(&header, entry.bytes, sizeof header);
        found = found && Matches(header, layout, first, frames);
        if (!found) AsyncFileReader::ReleaseView(entry);
    }
    if (!found && making == CopyMaking::kFindOnly) return wave_import::resIoFailed;
    if (!found) {
        uint8_t* writable = nullptr;
        if (const ReadOutcome result = reader.CreateEntry(uint32_t(entryBytes), &entry, &writable);
            !result.ok()) {
            return result;
        }
        if (const ReadOutcome result =
                FillRows(reader, layout, first, frames, writable + kHeaderBytes, rowStride);
            !result.ok()) {
            AsyncFileReader::ReleaseView(entry);
            return result;
        }
        header = CopyHeader{layout.dataOffset, first, layout.sampleBytes, layout.channels, frames, kCopyTag};
        std::memcpy(writable, &header, sizeof header);
        reader.AddEntry(key, entry);
    }
    const std::size_t skip = std::size_t(frame - first) * layout.sampleBytes;
    view->entry = entry;
    view->rows = entry.bytes + kHeaderBytes + skip;
    view->rowStride = rowStride;
    view->frames = static_cast<uint32_t>(frames - (frame - first));
    return wave_import::resOk;
}

void ReleaseChannelBlock(ChannelBlockView& view) {
    AsyncFileReader::ReleaseView(view.entry);
    view = ChannelBlockView{};
}

}  // namespace wave_module
