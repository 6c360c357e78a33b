#include "stream_pass.h"

#include <algorithm>

#include "cli_common.h"
#include "interrupt.h"
#include "progress_bar.h"

namespace wavhost {
namespace {

// Frames in one import request: a host's usual request, whose planar
// buffers stay in the processor's cache while they are measured (larger
// requests measured slower).
constexpr uint32_t kRequestFrames = 65536;
constexpr uint64_t kBarFromFrames = 4 * uint64_t(kRequestFrames);

}  // namespace

bool ImportEveryFrame(host_app::ImportedFile& file, uint64_t frames, const char* label,
                      const PlanarTake& take, uint64_t* passed, std::string* error) {
    const PlanarImport import = [&file](int64_t position, uint32_t n,
                                        std::vector<std::vector<float>>& planar) {
        return file.Import(position, n, planar);
    };
    return ImportEveryFrame(import, frames, label, take, passed, error);
}

bool ImportEveryFrame(const PlanarImport& import, uint64_t frames, const char* label, const PlanarTake& take,
                      uint64_t* passed, std::string* error) {
    std::vector<std::vector<float>> planar;
    ProgressBar bar(label, frames, kBarFromFrames);
    // Reading from the first frame on suits sequential-only files as well:
    // their position is where the last request ended. Measuring on a second
    // thread beside the import measured slower: the samples are in this
    // processor's cache right after the import.
    *passed = 0;
    while (*passed < frames && !Interrupted()) {
        const auto n = uint32_t(std::min<uint64_t>(frames - *passed, kRequestFrames));
        const int32_t result = import(int64_t(*passed), n, planar);
        if (result != wave_import::resOk) {
            *error = "import at frame " + std::to_string(*passed) + ": " + ResultText(result);
            return false;
        }
        take(planar, *passed, n);
        *passed += n;
        bar.Update(*passed);
    }
    return true;
}

}  // namespace wavhost
