// Draws the overview of a file: one lane per channel, min/max and RMS per
// pixel column, a time axis and a scale, as PNG or SVG through cairo.
#pragma once

#include <string>
#include <vector>

#include "level_scan.h"

namespace wavhost {

enum class PictureFormat { kPng, kSvg };

struct Lane {
    std::string name;                          // "FL", "ch 3", "stream 2"
    const std::vector<ColumnLevels>* columns;  // one per plot column
};

struct WaveformPicture {
    std::string title;
    double seconds = 0;  // the duration the lanes span
    std::vector<Lane> lanes;
    int width = 1200;  // pixels, the whole picture
    int laneHeight = 120;
    bool db = false;       // a dBFS scale instead of a linear one
    double floorDb = -60;  // the bottom of the dBFS scale
};

// Columns of the plot in a picture of width pixels.
int PlotColumns(int width);

// Writes the picture to path; false with the reason in *error.
bool DrawWaveform(const WaveformPicture& picture, PictureFormat format, const std::string& path,
                  std::string* error);

// "1:02:03", "2:03", "0:05.5": the label of a time on the axis.
std::string TimeLabel(double seconds, double step);

}  // namespace wavhost
