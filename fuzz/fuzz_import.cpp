// Arbitrary bytes as a WAV file, through the selectors as a host drives a
// file: open, get-info for every stream index, imports at chosen positions and
// lengths, sequential imports with rewinds, close and dispose; some inputs
// with one platform or host failure on the way.
#include <algorithm>
#include <vector>

#include "fuzz_session.h"
#include "ketch/feature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Session& s = fuzz::TheSession();
    const fuzz::InputScope scope(s);
    if (!fuzz::WriteInput(s.inputPath, data, size)) return 0;
    fuzz::Choices choose(data, size);
    Ketch::Feature::SetMultipleSequences(choose.Coin());
    fuzz::InjectedFault fault(choose);

    host_app::ImportedFile file(*s.host, *s.module);
    if (file.Open(s.inputPath) != wave_import::resOk) return 0;

    // 2 MiB of stored audio per request at most; see LargestFrameBytes.
    const uint32_t maxFrames = std::max<uint32_t>(1, (2u << 20) / fuzz::LargestFrameBytes(data, size));
    std::vector<std::vector<float>> out;
    const int32_t streams = 1 + int32_t(choose.Below(8));
    for (int32_t stream = 0; stream < streams; ++stream) {
        const int32_t described = file.Describe(stream);
        if (file.PrivateData() == nullptr) break;
        const int64_t total = file.Info().frameCount;
        for (int i = 0, n = int(choose.Below(6)); i < n; ++i) {
            // Positions around the end and the block edges matter most.
            int64_t position;
            switch (choose.Below(4)) {
                case 0: position = int64_t(choose.Below(uint64_t(std::max<int64_t>(total, 0)) + 2)); break;
                case 1: position = total - int64_t(choose.Below(40)); break;
                case 2: position = -1; break;
                default: position = int64_t(choose.Below(4)) * 8192 - 1 + int64_t(choose.Below(3)); break;
            }
            const uint32_t frames = uint32_t(choose.Below(std::min<uint32_t>(70000, maxFrames + 1)));
            file.Import(position, frames, out);
        }
        for (int i = 0, n = int(choose.Below(5)); i < n; ++i) {
            if (choose.Below(3) == 0) file.Rewind();
            file.ImportNext(uint32_t(1 + choose.Below(std::min<uint32_t>(40000, maxFrames))), out);
        }
        if (choose.Coin()) file.Close();  // a later import finds no reader
        if (described != wave_import::resMoreChannels) break;
    }
    file.Dispose();
    return 0;
}
