/*
 * Measures channel levels and loudness in one pass over the audio, so asking for both reads the
 * frames only once. MeasureChannels wraps a file as an import function, and MeasurePass hands each
 * block to the scans asked for and collects their results after the last block.
 */
#include "channel_measures.h"

#include <algorithm>
#include <memory>

#include "interrupt.h"
#include "loudness_scan.h"

namespace wavhost {

bool MeasurePass(const PlanarImport& import, uint64_t frames, double sampleRate,
                 const std::vector<std::string>& names, const std::vector<std::string>& speakers, bool levels,
                 bool loudness, ChannelMeasures* measures, std::string* error) {
    const auto channels = uint32_t(names.size());
    std::optional<LevelScan> scan;
    if (levels) scan.emplace(channels, frames, 0);
    std::unique_ptr<LoudnessMeter> meter;
    if (loudness) {
        // Made before the import starts, so a meter that cannot be created fails the call before
        // any audio is read.
        meter = LoudnessMeter::Create(speakers, sampleRate, error);
        if (!meter) return false;
    }
    uint64_t passed = 0;
    const bool ok = ImportEveryFrame(
        import, frames, loudness ? "loudness" : "levels",
        [&](const std::vector<std::vector<float>>& planar, uint64_t first, uint32_t n) {
            if (scan) scan->Take(planar, first, n);
            if (meter) meter->Take(planar, n);
        },
        &passed, error);
    // An interrupted pass can return true with measures untouched, so callers must ask Interrupted
    // before relying on the results.
    if (!ok || Interrupted()) return ok;
    if (scan) {
        // Pairs by index, so names must be in the order of the imported channels; results are
        // appended to what measures already holds.
        for (uint32_t c = 0; c < channels; ++c)
            measures->levels.push_back(NamedLevels{names[c], scan->Channels()[c]});
    }
    if (meter) measures->loudness = meter->Result();
    return true;
}

bool MeasureChannels(FileChannels& file, const std::optional<WaveFormat>& format, bool levels, bool loudness,
                     ChannelMeasures* measures, std::string* error) {
    const int64_t frameCount = file.Info().frameCount;  // copied out of the packed record
    const auto import = [&file](int64_t position, uint32_t n, std::vector<std::vector<float>>& planar) {
        return file.Import(position, n, planar);
    };
    // A negative count becomes 0 first, since converting -1 directly would give the largest 64-bit
    // value.
    return MeasurePass(import, uint64_t(std::max<int64_t>(frameCount, 0)), file.Info().sampleRate,
                       MeasuredChannelNames(file, format), MeasuredChannelSpeakers(file, format), levels,
                       loudness, measures, error);
}

}  // namespace wavhost
