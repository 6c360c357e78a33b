// Where an import stands: the next frame of the file it delivers, the frames
// still owed, and the element of every output's buffer they go to.
#pragma once

#include <cstdint>

namespace wave_module {

struct ImportCursor {
    int64_t position = 0;
    uint32_t remaining = 0;
    uint32_t outIndex = 0;
    // The request reaches the end of the audio: the elements from outIndex
    // to the end of the request are silence.
    bool atEnd = false;

    // n frames were delivered at outIndex.
    void Advance(uint32_t n) {
        position += n;
        remaining -= n;
        outIndex += n;
    }
    // The audio ends here, so nothing more is owed.
    void EndAudio() {
        remaining = 0;
        atEnd = true;
    }
};

}  // namespace wave_module
