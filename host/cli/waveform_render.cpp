/*
 * Draws audio levels as a picture, one lane per entry with a time axis below, and writes it as SVG
 * or PNG through cairo. DrawWaveform opens the file, lays the lanes out from top to bottom and
 * hands each to DrawLane, which maps sample values to heights through Position. Both formats reach
 * the file through WritePicture, which keeps the first system error so that DrawWaveform can
 * report it. The axis spans PlotColumns(width) pixels while a lane spans its own number of
 * columns, so the two line up only when those counts agree.
 */
#include "waveform_render.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace wavhost {
namespace {

// Margins in pixels: names and scale on the left, title on top, time axis
// at the bottom.
constexpr int kLeft = 64;
constexpr int kRight = 14;
constexpr int kTop = 30;
constexpr int kBottom = 30;
constexpr int kLaneGap = 8;
constexpr double kFontSize = 11;

struct Colour {
    double r, g, b;
};
constexpr Colour kBackground{1, 1, 1};
constexpr Colour kLaneBackground{0.955, 0.963, 0.975};
constexpr Colour kGrid{0.84, 0.86, 0.89};
constexpr Colour kPeak{0.42, 0.62, 0.86};
constexpr Colour kRms{0.11, 0.30, 0.58};
constexpr Colour kText{0.20, 0.22, 0.25};

void SetColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The height above the centre line, from -1 to 1, at which a sample value stands.
double Position(double value, const WaveformPicture& picture) {
    // The linear scale clamps, so samples beyond full scale stay inside the lane.
    if (!picture.db) return std::clamp(value, -1.0, 1.0);
    const double magnitude = std::fabs(value);
    if (magnitude <= 0) return 0;
    const double db = 20 * std::log10(magnitude);
    // Maps floorDb to 0 and 0 dB to 1, which needs a negative floorDb. With a floor of -60, a
    // value of 0.5 is about -6 dB and stands at 54 / 60 = 0.9; the sign is put back afterwards.
    const double height = std::clamp((db - picture.floorDb) / -picture.floorDb, 0.0, 1.0);
    return value < 0 ? -height : height;
}

// A step between time ticks that gives at most about ten of them.
double TickStep(double seconds) {
    static const double kSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,   0.5,
                                    1,     2,     5,     10,   15,   30,    60,    120,   300,
                                    600,   900,   1800,  3600, 7200, 14400, 28800, 43200, 86400};
    for (double step : kSteps) {
        // For 95 seconds, a step of 5 would give 19 intervals, so 10 is chosen with 9.5. A length
        // of zero takes the smallest step.
        if (seconds / step <= 10) return step;
    }
    // Beyond ten days the step is a whole number of days: 20 days give a tick every 2 days.
    return std::ceil(seconds / 10 / 86400) * 86400;
}

// y is the baseline. alignX is the share of the text's width that lies left of x: 0 starts the
// text at x, 0.5 centres it and 1 ends it there.
void Text(cairo_t* cr, double x, double y, const std::string& text, double alignX) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, x - extents.x_advance * alignX, y);
    cairo_show_text(cr, text.c_str());
}

void DrawLane(cairo_t* cr, const WaveformPicture& picture, const Lane& lane, double top) {
    const double height = picture.laneHeight;
    const double centre = top + height / 2;
    // One pixel is kept free at the top and bottom of the lane.
    const double half = height / 2 - 1;
    const int columns = int(lane.columns->size());

    SetColour(cr, kLaneBackground);
    cairo_rectangle(cr, kLeft, top, columns, height);
    cairo_fill(cr);

    // Scale lines at full scale and below it, mirrored about the centre.
    cairo_set_line_width(cr, 1);
    SetColour(cr, kGrid);
    std::vector<std::pair<double, std::string>> marks;
    if (picture.db) {
        for (double db : {0.0, -6.0, -20.0, -40.0}) {
            // A mark at or below the floor would fall on the centre line. Marks are kept as sample
            // values, so that Position places them just as it places the audio.
            if (db > picture.floorDb)
                marks.emplace_back(std::pow(10.0, db / 20), db == 0 ? "0 dB" : std::to_string(int(db)));
        }
    } else {
        marks = {{1.0, "1.0"}, {0.5, "0.5"}};
    }
    for (const auto& [value, label] : marks) {
        const double y = half * Position(value, picture);
        for (double sign : {-1.0, 1.0}) {
            // The half pixel centres the one-pixel line on a pixel row; on a whole coordinate it
            // would blur over two rows.
            cairo_move_to(cr, kLeft, std::round(centre - sign * y) + 0.5);
            cairo_line_to(cr, kLeft + columns, std::round(centre - sign * y) + 0.5);
        }
    }
    cairo_stroke(cr);
    SetColour(cr, kText);
    cairo_set_font_size(cr, kFontSize - 2);
    // Labels that would touch the one above are left out.
    double lastLabel = -1e9;
    // Marks run from loudest to quietest, so y grows from label to label. In a lane 100 pixels
    // high with a floor of -60, "0 dB" stands at y 5 and "-6" at about 9.9, which is less than 11
    // pixels further and is skipped; "-20" at about 21.3 is drawn.
    for (const auto& [value, label] : marks) {
        const double y = centre - half * Position(value, picture) + 4;
        if (y - lastLabel < kFontSize) continue;
        Text(cr, kLeft - 4, y, label, 1);
        lastLabel = y;
    }
    cairo_set_font_size(cr, kFontSize + 1);
    Text(cr, 6, centre + 4, lane.name, 0);

    // Min to max, then RMS over it, one pixel column each.
    for (int pass = 0; pass < 2; ++pass) {
        SetColour(cr, pass == 0 ? kPeak : kRms);
        // With fewer frames than columns, a frame's column is drawn on until
        // the next frame's.
        const ColumnLevels* last = nullptr;
        for (int x = 0; x < columns; ++x) {
            const ColumnLevels* here = &(*lane.columns)[std::size_t(x)];
            // Columns ahead of the first one with samples stay empty, because there is nothing to
            // carry on yet.
            if (here->samples != 0) last = here;
            if (last == nullptr) continue;
            const ColumnLevels& column = *last;
            double high, low;
            if (pass == 0) {
                high = Position(column.max, picture);
                low = Position(column.min, picture);
            } else {
                const double rms = Position(column.Rms(), picture);
                // The RMS bar is mirrored about the centre but held within the column's peaks. On
                // the linear scale, a column from 0.5 to 0.6 with an RMS of 0.55 is filled from
                // 0.5 to 0.55 only.
                high = std::min(rms, Position(column.max, picture));
                low = std::max(-rms, Position(column.min, picture));
                if (high < low) continue;
            }
            const double y0 = centre - half * high;
            const double y1 = centre - half * low;
            // At least a pixel, so that silence still draws its line.
            cairo_rectangle(cr, kLeft + x, y0, 1, std::max(1.0, y1 - y0));
        }
        // Fills all bars of the pass at once, in the colour set at its start.
        cairo_fill(cr);
    }
}

void DrawTimeAxis(cairo_t* cr, const WaveformPicture& picture, double top, int columns) {
    const double step = TickStep(picture.seconds);
    SetColour(cr, kText);
    cairo_set_font_size(cr, kFontSize);
    cairo_set_line_width(cr, 1);
    // The small tolerance keeps the last tick when repeated addition has carried t slightly past
    // the end.
    for (double t = 0; t <= picture.seconds + step * 1e-9; t += step) {
        // A length of zero puts its single tick at the left edge instead of dividing by zero.
        const double x = std::round(kLeft + (picture.seconds > 0 ? t / picture.seconds : 0) * columns) + 0.5;
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, top + 5);
        cairo_stroke(cr);
        // The first label starts at its tick and one within 30 pixels of the right end finishes
        // there, which keeps them from running out over the margins.
        const double align = t == 0 ? 0 : (x > kLeft + columns - 30 ? 1 : 0.5);
        Text(cr, x, top + 17, TimeLabel(t, step), align);
    }
}

// Where cairo's output goes: a file whose first failed write keeps the
// system's reason, which cairo's own status does not carry.
struct PictureFile {
    std::FILE* file = nullptr;
    // The errno of the first failure; 0 while all writes have succeeded.
    int writeError = 0;
};

// Called by cairo with each piece of output; closure is the PictureFile. After one failure nothing
// more is written, so the first reason is kept.
cairo_status_t WritePicture(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<PictureFile*>(closure);
    if (out->writeError == 0 && std::fwrite(data, 1, length, out->file) == length)
        return CAIRO_STATUS_SUCCESS;
    // EIO stands in for an errno of 0, because writeError must be nonzero to mark the failure.
    if (out->writeError == 0) out->writeError = errno != 0 ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// A width of 800 leaves 722 columns; a width smaller than the margins still gives one.
int PlotColumns(int width) { return std::max(1, width - kLeft - kRight); }

std::string TimeLabel(double seconds, double step) {
    // Enough decimals to tell neighbouring ticks apart: a step of 0.05 needs two.
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    const double scale = std::pow(10.0, decimals);
    // Rounds before splitting into seconds and fraction, so the carry reaches the minutes: 59.96
    // with one decimal becomes 600 tenths and reads "1:00.0".
    const auto units = (long long)std::llround(seconds * scale);
    const long long whole = units / (long long)scale;
    const long long fraction = units % (long long)scale;
    char text[64];
    if (whole >= 3600) {
        // 3725 seconds read "1:02:05".
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    std::string label = text;
    if (decimals > 0) {
        // The fraction is padded with zeros on the left: 1.05 seconds with two decimals leaves 5
        // and must read ".05".
        std::snprintf(text, sizeof text, ".%0*lld", decimals, fraction);
        label += text;
    }
    return label;
}

bool DrawWaveform(const WaveformPicture& picture, PictureFormat format, const std::string& path,
                  std::string* error) {
    const int columns = PlotColumns(picture.width);
    const int lanes = int(picture.lanes.size());
    // Gaps lie only between lanes: two lanes of 100 pixels give 30 + 200 + 8 + 30 = 268.
    const int height = kTop + lanes * picture.laneHeight + std::max(0, lanes - 1) * kLaneGap + kBottom;
    PictureFile out;
    out.file = std::fopen(path.c_str(), "wb");
    if (out.file == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The SVG surface holds a pointer to out, so out and its file must outlive the surface. The
    // image surface stays in memory and is encoded only after drawing.
    cairo_surface_t* surface =
        format == PictureFormat::kSvg
            ? cairo_svg_surface_create_for_stream(WritePicture, &out, picture.width, height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *error = "cannot draw " + path + ": " + cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        std::fclose(out.file);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    SetColour(cr, kBackground);
    cairo_paint(cr);

    SetColour(cr, kText);
    cairo_set_font_size(cr, kFontSize + 1);
    Text(cr, kLeft, 19, picture.title, 0);

    for (int i = 0; i < lanes; ++i) {
        DrawLane(cr, picture, picture.lanes[std::size_t(i)], kTop + i * (picture.laneHeight + kLaneGap));
    }
    DrawTimeAxis(cr, picture, kTop + lanes * picture.laneHeight + std::max(0, lanes - 1) * kLaneGap + 2,
                 columns);

    // Cairo keeps a context's first error and ignores later drawing on it, so one check after all
    // the drawing is enough. It must come before the context is destroyed.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && format == PictureFormat::kPng) {
        status = cairo_surface_write_to_png_stream(surface, WritePicture, &out);
    }
    // Finishing an SVG surface can still send output to WritePicture, so it comes before the
    // status check and before the file is closed.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Buffered bytes meet a full disk only here.
    if (std::fflush(out.file) != 0 && out.writeError == 0) out.writeError = errno;
    if (std::fclose(out.file) != 0 && out.writeError == 0) out.writeError = errno;
    // Tested before cairo's status, because a failed write sets both and only this one names the
    // system's reason.
    if (out.writeError != 0) {
        *error = "cannot write " + path + ": " + std::strerror(out.writeError);
        return false;
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace wavhost
