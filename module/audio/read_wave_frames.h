// The frame reader of every file opened through a reader: stored frames
// become one byte range of the file's reader.
#pragma once

#include <cstdint>

#include "audio/frame_reader.h"

namespace wave_module {

class WaveFrameReader final : public FrameReader {
public:
    ReadOutcome ReadFrames(AsyncFileReader* file, const AudioHandler& handler, int64_t position,
                           uint32_t frameCount, uint8_t* destination, uint32_t& framesRead) override;
    bool ReadsFileBytes() const override { return true; }
};

// The one reader every file's handler shares; it holds no state of its own.
FrameReader& WaveFrames();

}  // namespace wave_module
