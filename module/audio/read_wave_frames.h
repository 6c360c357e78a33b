// The handler's read callback for a file opened through a reader: stored
// frames become one byte range of the reader.
#pragma once

#include <cstdint>

#include "io/read_outcome.h"

namespace wave_module {

class AudioHandler;

// context is the reader value the host passed with the request.
ReadOutcome ReadWaveFrames(void* context, AudioHandler* handler, int64_t position, uint32_t frameCount,
                           uint8_t* destination, uint32_t* framesRead);

}  // namespace wave_module
