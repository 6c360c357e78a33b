// The file a trim writes its copy to, beside the destination: moved over the
// destination only once its header describes it, so that a trim that is
// killed or fails at any moment leaves whatever file had the destination's
// name as it was.
#pragma once

#include <string>

#include "edit/owned_handle.h"
#include "win32/kernel.h"

namespace wave_module {

// The copy is removed unless it was moved into place.
class TemporaryCopy {
public:
    // Creates "<destination>~trim-N.tmp" for the lowest N whose name is free
    // (the destination's name shortened where the whole would pass the
    // longest name a folder takes), readable by its owner alone. A copy of
    // that name that no handle holds any more was left by a trim that was
    // killed, and is removed to make room.
    explicit TemporaryCopy(LPCWSTR destination);
    ~TemporaryCopy();
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    bool IsOpen() const { return handle_.IsOpen(); }
    HANDLE get() const { return handle_.get(); }

    // Closes the copy and moves it over the destination, on the disk before
    // this returns; it takes the permissions of the file it replaces (less
    // set-id bits), or those of a new file. On failure the copy is removed
    // and the destination is untouched.
    bool MoveTo(LPCWSTR destination);

private:
    std::u16string path_;
    OwnedHandle handle_{INVALID_HANDLE_VALUE};
};

}  // namespace wave_module
