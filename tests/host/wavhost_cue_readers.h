// The cue points of a file as wavhost's JSON and ffprobe's chapters show
// them, for the tests that compare both with libsndfile's reading.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cue_fixtures.h"
#include "wav_builder.h"

namespace wavhost_test {

// A point of wavhost's cue_points array.
struct ListedCue {
    uint32_t id;
    uint32_t frame;
    std::string label;
    std::optional<uint32_t> region;
    bool operator==(const ListedCue&) const = default;
    friend void PrintTo(const ListedCue& p, std::ostream* os) {
        *os << p.id << "@" << p.frame << " '" << p.label << "'"
            << (p.region ? "+" + std::to_string(*p.region) : "");
    }
};

// The points of the cue_points array of wavhost cue or info.
inline std::vector<ListedCue> ListedCues(const nlohmann::json& list) {
    std::vector<ListedCue> points;
    for (const auto& p : list) {
        points.push_back({p["id"].get<uint32_t>(), p["frame"].get<uint32_t>(), p["label"].get<std::string>(),
                          p["region_length"].is_null()
                              ? std::nullopt
                              : std::optional<uint32_t>(p["region_length"].get<uint32_t>())});
    }
    return points;
}

// The points as libsndfile and ffprobe show them: id, frame and label.
inline std::vector<wave_test::SndfileCue> Plain(const std::vector<ListedCue>& points) {
    std::vector<wave_test::SndfileCue> plain;
    for (const ListedCue& p : points) plain.push_back({p.id, p.frame, p.label});
    return plain;
}

// ffprobe's chapters (-show_chapters -of json): the cue points, titled by
// their labels.
inline std::vector<wave_test::SndfileCue> ChaptersOf(const std::string& probedJson) {
    const nlohmann::json probed = nlohmann::json::parse(probedJson);
    std::vector<wave_test::SndfileCue> chapters;
    for (const auto& c : probed["chapters"]) {
        const std::string title = c.contains("tags") ? c["tags"].value("title", "") : "";
        chapters.push_back({c["id"].get<uint32_t>(), c["start"].get<uint32_t>(), title});
    }
    return chapters;
}

inline bool ContainsText(const wave_test::Bytes& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

}  // namespace wavhost_test
