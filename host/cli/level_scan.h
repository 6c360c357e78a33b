// One pass over a stream the module presents, through the import selectors:
// per channel the peak, the RMS and the clipped samples, and per pixel column
// of a waveform the minimum, maximum and RMS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel_plan.h"
#include "host_app/host.h"

namespace wavhost {

struct ChannelLevels {
    float peak = 0;  // largest magnitude
    double sumSquares = 0;
    uint64_t samples = 0;
    uint64_t clipped = 0;  // samples at or beyond full scale (16-bit full scale above)
    double Rms() const;
};

struct ColumnLevels {
    float min = 0;
    float max = 0;
    double sumSquares = 0;
    uint64_t samples = 0;  // 0: no frame falls into the column (more columns than frames)
    double Rms() const;
};

class LevelScan {
public:
    // columns 0 gathers only the channel levels.
    LevelScan(uint32_t channels, uint64_t frames, uint32_t columns);

    // Imports every frame of the described stream in large requests, with a
    // progress bar labelled label; false with the reason in *error. Ctrl-C
    // inside an InterruptScope stops it with what was scanned so far.
    bool Run(host_app::ImportedFile& file, const char* label, std::string* error);
    // Every channel of the file in its own order.
    bool Run(FileChannels& file, const char* label, std::string* error);

    // Measures frames frames of each channel's buffer, firstFrame being the
    // first frame of the stream they hold.
    void Take(const std::vector<std::vector<float>>& planar, uint64_t firstFrame, uint32_t frames);

    const std::vector<ChannelLevels>& Channels() const { return channels_; }
    // columns() entries for channel c.
    const std::vector<ColumnLevels>& Columns(uint32_t c) const { return columns_[c]; }
    uint64_t FramesScanned() const { return scanned_; }

private:
    uint64_t frames_;
    uint32_t columnCount_;
    uint64_t scanned_ = 0;
    std::vector<ChannelLevels> channels_;
    std::vector<std::vector<ColumnLevels>> columns_;
};

// The names of the channels FileChannels imports, in their order: the
// speakers of the file's layout where every channel of it is there ("FL",
// "mono"), those of the outputs where the tool could not read the file's
// format, "ch N" where neither names one.
std::vector<std::string> MeasuredChannelNames(const FileChannels& file,
                                              const std::optional<WaveFormat>& format);

// 20 log10 of an amplitude; -infinity for 0.
double Dbfs(double amplitude);

}  // namespace wavhost
