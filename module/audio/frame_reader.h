// Where a handler's blocks of stored frames come from: the file, through the
// reader the host passed with the request, or a stream a test defines.
#pragma once

#include <cstdint>

#include "io/read_outcome.h"

namespace wave_module {

class AsyncFileReader;
class AudioHandler;

class FrameReader {
public:
    // Writes frameCount frames from position into destination, stored as
    // the handler's layout says, and sets framesRead to the frames
    // delivered; or fails with a result the host is given as it came. file
    // is the reader the request came with, null for a closed file.
    virtual ReadOutcome ReadFrames(AsyncFileReader* file, const AudioHandler& handler, int64_t position,
                                   uint32_t frameCount, uint8_t* destination, uint32_t& framesRead) = 0;
    // True when the frames are the file's stored bytes, so that the
    // copy-out may take them straight from the file reader's cached blocks.
    virtual bool ReadsFileBytes() const = 0;

protected:
    ~FrameReader() = default;
};

}  // namespace wave_module
