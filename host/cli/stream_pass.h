// One pass over every frame of a stream the module presents, through the
// import selectors, from the first frame on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_app/host.h"

namespace wavhost {

using PlanarTake =
    std::function<void(const std::vector<std::vector<float>>& planar, uint64_t firstFrame, uint32_t frames)>;

// Imports frames frames of the described stream in large requests, with a
// progress bar labelled label, handing each request's buffers to take;
// *passed counts the frames handed over. False with the reason in *error.
// Ctrl-C inside an InterruptScope stops it early with true: the caller
// checks Interrupted().
bool ImportEveryFrame(host_app::ImportedFile& file, uint64_t frames, const char* label,
                      const PlanarTake& take, uint64_t* passed, std::string* error);

// The same over any import: import(position, frames, planar) as
// ImportedFile::Import.
using PlanarImport =
    std::function<int32_t(int64_t position, uint32_t frames, std::vector<std::vector<float>>&)>;
bool ImportEveryFrame(const PlanarImport& import, uint64_t frames, const char* label, const PlanarTake& take,
                      uint64_t* passed, std::string* error);

}  // namespace wavhost
