// Requests are converted and de-interleaved in one pass straight from the
// reader's cached block into the host's buffers, without passing through
// the handler's block.
#pragma once

#include <cstdint>

namespace wave_module {

class AudioHandler;

// Delivers, from position on, the whole frames of the request that the
// cached block holding position contains, advancing the three counters as
// AudioHandler::CopyOut does. False when it delivered nothing: the frame at
// position straddles two cached blocks or the end of the file, the handler
// does not read through a reader, or the block could not be had; the
// handler's block path then serves the frames (and meets any failure
// itself).
bool CopyOutFromCache(AudioHandler& handler, void* reader, float* const* buffers, int64_t& position,
                      uint32_t& remaining, uint32_t& outIndex);

}  // namespace wave_module
