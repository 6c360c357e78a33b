// What a trim is asked to do, in the module's own terms: the frames, the
// two paths and who hears of its progress.
#pragma once

#include <cstdint>

namespace wave_module {

// Told after every copied chunk, on the trim's thread, before the trim
// returns.
class TrimProgress {
public:
    // False asks the trim to stop; the frames copied so far are kept as a
    // whole file.
    virtual bool GoOn(uint32_t framesDone, uint32_t totalFrames) = 0;

protected:
    ~TrimProgress() = default;
};

struct TrimRequest {
    // NUL-terminated UTF-16, read during the trim only; a null source path
    // fails the trim with resOpenFailed, a null destination with resIoFailed.
    const char16_t* sourcePath = nullptr;
    const char16_t* destinationPath = nullptr;
    uint32_t startFrame = 0;
    uint32_t frameCount = 0;
    TrimProgress* progress = nullptr;  // null: no reports
};

}  // namespace wave_module
