// The cue points of a WAVE file ("cue " chunk) with what its associated
// data lists (LIST chunks of type "adtl") say of them: a label ("labl") and,
// for a region, its length ("ltxt" of purpose "rgn "). Read from a file, and
// changed in place under the rule every item of the library follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/kernel.h"

namespace corvex {

// One point of the cue chunk, with every field it stores, so that a point
// no edit touched is written back as it was.
struct CueMarker {
    uint32_t id = 0;                       // dwName, the key of its associated data
    uint32_t position = 0;                 // dwPosition
    uint32_t chunk = 0;                    // fccChunk, read little-endian from its characters
    uint32_t chunkStart = 0;               // dwChunkStart
    uint32_t blockStart = 0;               // dwBlockStart
    uint32_t frame = 0;                    // dwSampleOffset: frames from the start of the data chunk
    std::string label;                     // the last "labl" text of the id; empty when none
    std::optional<uint32_t> regionLength;  // frames, from the last "ltxt" of purpose "rgn "
};

// One sub-chunk of an adtl list, kept whole (header, body and pad byte).
struct AssociatedChunk {
    uint32_t id = 0;
    // The cue point it describes: labl, note, ltxt and file begin with one.
    std::optional<uint32_t> cueId;
    std::vector<uint8_t> bytes;
};

struct CueSheet {
    std::vector<CueMarker> markers;  // in the cue chunk's order
    // Every sub-chunk of the file's adtl lists, in file order.
    std::vector<AssociatedChunk> associated;
};

// The sheet of a cue body (null: the file has none) and the bodies of the
// adtl lists, each starting with its list type.
CueSheet ParseCueSheet(const uint8_t* cue, std::size_t cueSize,
                       const std::vector<std::vector<uint8_t>>& adtlBodies);

// The cue body of the markers: the count, then 24 bytes a point.
std::vector<uint8_t> BuildCueBody(const std::vector<CueMarker>& markers);

// The smallest identifier no marker has.
uint32_t FreeCueId(const CueSheet& sheet);

// A new marker at frame as recorders write one: dwPosition and
// dwSampleOffset both the frame, in the "data" chunk.
CueMarker MarkerAt(uint32_t id, uint32_t frame);

// The sheet of a copy of frames [start, start + frames) of the audio, with
// the copy's frames counted from its own start: a point inside moves back by
// start (dwPosition and dwSampleOffset both); one outside goes with its
// associated data, but a region that overlaps the range stays, clipped to
// it (begun before: it starts at the copy's first frame; running past: it
// ends at its last). Identifiers and the other associated data stay.
CueSheet CueSheetWithin(const CueSheet& sheet, uint32_t start, uint32_t frames);

// The file's last cue chunk and its adtl lists (kVfw... result codes); an
// empty sheet for a file with neither. The handle's position is kept.
int32_t ReadCueSheet(HANDLE file, CueSheet* sheet);

// Changes the sheet in place, held against every other writer from the read
// to the last write: change is given the file's sheet and edits its markers
// (a non-kVfwOk result stops the edit with nothing written). Associated data
// of a marker whose label or region did not change, sub-chunks that name no
// cue point and every other chunk stay byte for byte. Associated data of an
// identifier that has no point goes: a removed point's, and what a point
// removed before left, which a new point of that identifier would otherwise
// inherit. *visible says whether readers see the new sheet, also after a
// failure once it is in. kVfwBadArgument for a label holding a NUL.
int32_t EditCueSheet(HANDLE file, const std::function<int32_t(CueSheet&)>& change, bool* visible);

// Makes sheet the file's cue sheet by the same rule, its associated data
// written as the sheet holds it (the markers' labels and regions are taken
// from there, not from their fields); an empty sheet takes the file's out.
int32_t WriteCueSheet(HANDLE file, const CueSheet& sheet, bool* visible);

}  // namespace corvex
