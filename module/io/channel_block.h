// Copies of a file's stored frames kept channel after channel in the host's
// cache, so that a reader of one channel of many touches only that
// channel's bytes: the copy is made once from the file's cached blocks, and
// every later reader of any of its channels finds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/async_file_reader.h"
#include "io/read_outcome.h"

namespace wave_module {

// Interleaved frames of sampleBytes x channels bytes from dataOffset on.
struct FrameLayout {
    int64_t dataOffset = 0;
    uint32_t sampleBytes = 0;
    uint32_t channels = 0;
};

// The channels of frames [frame, frame + frames): channel c's stored
// samples, contiguous, at rows + c x rowStride. Held until released.
struct ChannelBlockView {
    BlockView entry;
    const uint8_t* rows = nullptr;
    std::size_t rowStride = 0;
    uint32_t frames = 0;
};

// Frames one copy holds: as many as fit in a reader block's bytes after the
// copy's header, so that a copy costs the cache what one block does; 0 for a
// frame too wide for that.
uint32_t ChannelBlockFrames(const FrameLayout& layout);

// Whether a copy that is not in the cache is made.
enum class CopyMaking { kFindOrMake, kFindOnly };

// The copy that holds frame, found in the cache or (kFindOrMake) made from
// the file's blocks and entered there, from frame to the copy's end, which
// is never past the last frame that lies wholly in the file as it was
// opened. resOk, resIoFailed for a frame outside that range, a layout no
// copy can take or a copy not found that is not to be made, or what the
// reader's block reads gave.
ReadOutcome ViewChannelBlock(AsyncFileReader& reader, const FrameLayout& layout, int64_t frame,
                             ChannelBlockView* view, CopyMaking making = CopyMaking::kFindOrMake);
void ReleaseChannelBlock(ChannelBlockView& view);

}  // namespace wave_module
