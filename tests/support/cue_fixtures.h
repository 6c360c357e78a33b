// Cue chunks and adtl lists built byte by byte, and libsndfile's reading of
// a file's cue points, the independent reader the cue tests compare with.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sndfile_reader.h"
#include "wav_builder.h"

namespace wave_test {

struct CueFixturePoint {
    uint32_t id;
    uint32_t frame;
};

// A cue body as recorders write it: dwPosition and dwSampleOffset both the
// frame, in the "data" chunk.
inline Bytes CueBody(const std::vector<CueFixturePoint>& points) {
    Bytes b;
    PutU32(b, uint32_t(points.size()));
    for (const CueFixturePoint& p : points) {
        PutU32(b, p.id);
        PutU32(b, p.frame);
        PutId(b, "data");
        PutU32(b, 0);
        PutU32(b, 0);
        PutU32(b, p.frame);
    }
    return b;
}

// A sub-chunk of an adtl list that names cue point cue, then text with its NUL.
inline Bytes KeyedText(const char* id, uint32_t cue, const std::string& text) {
    Bytes body;
    PutU32(body, cue);
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    return Chunk(id, body);
}

// An ltxt of purpose "rgn ": a region of length frames.
inline Bytes RegionText(uint32_t cue, uint32_t length) {
    Bytes body;
    PutU32(body, cue);
    PutU32(body, length);
    PutId(body, "rgn ");
    for (int i = 0; i < 4; ++i) PutU16(body, 0);
    return Chunk("ltxt", body);
}

struct SndfileCue {
    uint32_t id;
    uint32_t frame;
    std::string name;
    bool operator==(const SndfileCue&) const = default;
    friend void PrintTo(const SndfileCue& c, std::ostream* os) {
        *os << c.id << "@" << c.frame << " '" << c.name << "'";
    }
};

// The cue points libsndfile reads (SFC_GET_CUE), with the labels it attaches
// to them; nullopt when it cannot open the file.
inline std::optional<std::vector<SndfileCue>> SndfileCues(const std::string& path) {
    SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    std::vector<SndfileCue> cues;
    uint32_t count = 0;
    if (sf_command(file.get(), SFC_GET_CUE_COUNT, &count, sizeof count) != SF_TRUE || count == 0) return cues;
    // SF_CUES holds 100 points, more than any fixture has.
    auto all = std::make_unique<SF_CUES>();
    if (sf_command(file.get(), SFC_GET_CUE, all.get(), sizeof(SF_CUES)) != SF_TRUE) return std::nullopt;
    for (uint32_t i = 0; i < all->cue_count; ++i) {
        const SF_CUE_POINT& p = all->cue_points[i];
        cues.push_back(
            {uint32_t(p.indx), p.sample_offset, std::string(p.name, strnlen(p.name, sizeof p.name))});
    }
    return cues;
}

// libsndfile as an independent writer of cue points: 8000 frames of 16-bit
// mono at 8000 Hz, with count points every 1000 frames from frame 1000.
inline bool WriteWithSndfileCues(const std::string& path, uint32_t count = 2) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    auto cues = std::make_unique<SF_CUES>();
    cues->cue_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        SF_CUE_POINT& p = cues->cue_points[i];
        p.indx = int32_t(i + 1);
        p.position = 1000 * (i + 1);
        p.fcc_chunk = 0x61746164;  // "data"
        p.sample_offset = 1000 * (i + 1);
    }
    bool ok = sf_command(file, SFC_SET_CUE, cues.get(), sizeof(SF_CUES)) == SF_TRUE;
    std::vector<short> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = short((i * 37) % 2000 - 1000);
    ok = sf_write_short(file, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size()) && ok;
    return sf_close(file) == 0 && ok;
}

}  // namespace wave_test
