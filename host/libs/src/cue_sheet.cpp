// The cue sheet read from and built into the bytes of a cue chunk and adtl
// lists.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "corvex/cue_points.h"
#include "cue_chunks.h"
#include "little_endian.h"
#include "riff_items.h"

namespace corvex {
namespace {

using host_libs::LoadU32;
using host_libs::StoreU32;

// dwName, dwPosition, fccChunk, dwChunkStart, dwBlockStart, dwSampleOffset
constexpr std::size_t kCuePointBytes = 24;

// A sub-chunk's text: up to its first NUL.
std::string TextAt(const uint8_t* text, std::size_t size) {
    // The search stops at size, so text with no NUL is taken whole.
    const void* nul = std::memchr(text, 0, size);
    return std::string(reinterpret_cast<const char*>(text),
                       nul ? std::size_t(static_cast<const uint8_t*>(nul) - text) : size);
}

}  // namespace

// These are the identifiers for which ParseAssociatedList reads a cue point's identifier from the
// body. A sub-chunk of another kind keeps cueId empty and belongs to the sheet as a whole.
bool IsKeyedAssociatedChunk(uint32_t id) {
    return id == kLabelChunk || id == kNoteChunk || id == kLabelledTextChunk || id == kEmbeddedFileChunk;
}

// Counted from the body, the cue point's identifier is at 0, the length at 4 and the purpose at 8.
// The size check comes first, so that both loads stay inside bytes.
std::optional<uint32_t> RegionLengthOf(const AssociatedChunk& chunk) {
    if (chunk.id != kLabelledTextChunk || chunk.bytes.size() < kChunkHeaderBytes + kLabelledTextFixedBytes)
        return std::nullopt;
    const uint8_t* body = chunk.bytes.data() + kChunkHeaderBytes;
    if (LoadU32(body + 8) != kRegionPurpose) return std::nullopt;
    return LoadU32(body + 4);
}

std::optional<std::string> LabelOf(const AssociatedChunk& chunk) {
    // A cueId is set only where the body has at least 4 bytes, which keeps bodySize - 4 below from
    // wrapping. Code that fills an AssociatedChunk by hand must keep to that.
    if (chunk.id != kLabelChunk || !chunk.cueId) return std::nullopt;
    // The size comes from the chunk's header and not from bytes.size(), which may count a pad byte
    // too.
    const std::size_t bodySize = LoadU32(chunk.bytes.data() + 4);
    return TextAt(chunk.bytes.data() + kChunkHeaderBytes + 4, bodySize - 4);
}

AssociatedChunk MakeAssociatedChunk(uint32_t id, uint32_t cueId, const std::vector<uint8_t>& rest) {
    AssociatedChunk chunk{id, cueId, {}};
    // The stored size covers the identifier and rest but not the pad. A rest of 3 bytes gives size
    // 7, and bytes then holds 8 + 7 + 1 = 16.
    const uint32_t size = uint32_t(4 + rest.size());
    chunk.bytes.resize(kChunkHeaderBytes + 4);
    StoreU32(chunk.bytes.data(), id);
    StoreU32(chunk.bytes.data() + 4, size);
    StoreU32(chunk.bytes.data() + 8, cueId);
    chunk.bytes.insert(chunk.bytes.end(), rest.begin(), rest.end());
    if (size & 1) chunk.bytes.push_back(0);
    return chunk;
}

std::vector<AssociatedChunk> ParseAssociatedList(const uint8_t* body, std::size_t size) {
    std::vector<AssociatedChunk> chunks;
    if (size < 4 || LoadU32(body) != kAssociatedDataList) return chunks;
    std::size_t at = 4;
    // A sub-chunk running past the list ends it, as every reader stops there.
    while (at + kChunkHeaderBytes <= size) {
        const uint32_t id = LoadU32(body + at);
        const uint32_t length = LoadU32(body + at + 4);
        // The loop condition guarantees that size - at is at least the header, so this subtraction
        // cannot wrap, whereas adding length to at might.
        if (length > size - at - kChunkHeaderBytes) break;
        // An odd last sub-chunk may lack its pad: with length 5 and 13 bytes left, 14 are wanted
        // and 13 taken.
        const std::size_t whole = std::min<std::size_t>(kChunkHeaderBytes + length + (length & 1), size - at);
        AssociatedChunk chunk{id, std::nullopt, std::vector<uint8_t>(body + at, body + at + whole)};
        // The pad byte a writer left out is put back, so that the chunk is
        // whole wherever it goes.
        if (chunk.bytes.size() < kChunkHeaderBytes + length + (length & 1)) chunk.bytes.push_back(0);
        // A keyed sub-chunk too short for an identifier stays without cueId, so it is carried
        // along like an unkeyed one.
        if (IsKeyedAssociatedChunk(id) && length >= 4) chunk.cueId = LoadU32(body + at + kChunkHeaderBytes);
        chunks.push_back(std::move(chunk));
        at += whole;
    }
    return chunks;
}

// Each chunk's bytes already hold its header and pad, so joining them is enough. No chunks give
// the 4-byte type alone, which lets ApplySheet compare two sets by their bodies.
std::vector<uint8_t> BuildAssociatedList(const std::vector<AssociatedChunk>& chunks) {
    std::vector<uint8_t> body(4);
    StoreU32(body.data(), kAssociatedDataList);
    for (const AssociatedChunk& chunk : chunks)
        body.insert(body.end(), chunk.bytes.begin(), chunk.bytes.end());
    return body;
}

// Labels and regions are cleared first, so a second call gives the same result. When several
// sub-chunks name one point, the last label and the last region win, and markers sharing an
// identifier all receive them.
void AttachAssociatedData(CueSheet& sheet) {
    for (CueMarker& marker : sheet.markers) {
        marker.label.clear();
        marker.regionLength.reset();
    }
    for (const AssociatedChunk& chunk : sheet.associated) {
        if (!chunk.cueId) continue;
        for (CueMarker& marker : sheet.markers) {
            if (marker.id != *chunk.cueId) continue;
            if (const auto label = LabelOf(chunk)) marker.label = *label;
            if (const auto length = RegionLengthOf(chunk)) marker.regionLength = length;
        }
    }
}

CueSheet ParseCueSheet(const uint8_t* cue, std::size_t cueSize,
                       const std::vector<std::vector<uint8_t>>& adtlBodies) {
    CueSheet sheet;
    if (cue != nullptr && cueSize >= 4) {
        // The stated count is capped by the room in the chunk: a count of 10 in 52 bytes yields
        // (52 - 4) / 24 = 2 points.
        const std::size_t count = std::min<std::size_t>(LoadU32(cue), (cueSize - 4) / kCuePointBytes);
        for (std::size_t i = 0; i < count; ++i) {
            const uint8_t* p = cue + 4 + i * kCuePointBytes;
            CueMarker marker;
            marker.id = LoadU32(p);
            marker.position = LoadU32(p + 4);
            marker.chunk = LoadU32(p + 8);
            marker.chunkStart = LoadU32(p + 12);
            marker.blockStart = LoadU32(p + 16);
            marker.frame = LoadU32(p + 20);
            sheet.markers.push_back(std::move(marker));
        }
    }
    for (const std::vector<uint8_t>& body : adtlBodies) {
        std::vector<AssociatedChunk> chunks = ParseAssociatedList(body.data(), body.size());
        sheet.associated.insert(sheet.associated.end(), std::make_move_iterator(chunks.begin()),
                                std::make_move_iterator(chunks.end()));
    }
    AttachAssociatedData(sheet);
    return sheet;
}

// The fields go out in the order ParseCueSheet reads them. Labels and regions are not part of this
// body, so ApplySheet sees no cue change when only those differ.
std::vector<uint8_t> BuildCueBody(const std::vector<CueMarker>& markers) {
    std::vector<uint8_t> body(4 + markers.size() * kCuePointBytes);
    StoreU32(body.data(), uint32_t(markers.size()));
    uint8_t* p = body.data() + 4;
    for (const CueMarker& m : markers) {
        for (const uint32_t field : {m.id, m.position, m.chunk, m.chunkStart, m.blockStart, m.frame}) {
            StoreU32(p, field);
            p += 4;
        }
    }
    return body;
}

CueSheet CueSheetWithin(const CueSheet& sheet, uint32_t start, uint32_t frames) {
    // 64-bit: a region may run past the last frame a 32-bit count names.
    const uint64_t end = uint64_t(start) + frames;
    // A point's frames in the copy: where it begins and how long it runs
    // there; nullopt when none of it falls inside.
    const auto clip = [&](uint32_t frame, uint64_t length) -> std::optional<std::pair<uint32_t, uint32_t>> {
        const uint64_t last = uint64_t(frame) + length;
        // The range is half open. A plain point needs its own test, since last > start would drop
        // one standing exactly at start.
        const bool inside = length == 0 ? frame >= start && frame < end : frame < end && last > start;
        if (!inside) return std::nullopt;
        const uint64_t from = std::max<uint64_t>(frame, start);
        // With start 1000 and frames 500, a region at 900 of length 300 ends at 1200 and becomes
        // frame 0, length 200.
        return std::pair{uint32_t(from - start), uint32_t(std::min(last, end) - from)};
    };
    CueSheet within;
    std::unordered_map<uint32_t, uint32_t> frameOf;  // the kept points' frames in the source
    for (const CueMarker& marker : sheet.markers) {
        const auto kept = clip(marker.frame, marker.regionLength.value_or(0));
        if (!kept) continue;
        CueMarker moved = marker;
        // dwPosition moves by as much as the frame did.
        const uint32_t shift = marker.frame - kept->first;
        // A position smaller than the shift stops at 0 instead of wrapping.
        moved.position = marker.position >= shift ? marker.position - shift : 0;
        moved.frame = kept->first;
        if (marker.regionLength) moved.regionLength = kept->second;
        // The source frame is kept because the sub-chunks below still hold unclipped lengths,
        // which must be clipped from where the point stood.
        frameOf.emplace(marker.id, marker.frame);
        within.markers.push_back(std::move(moved));
    }
    for (const AssociatedChunk& chunk : sheet.associated) {
        if (!chunk.cueId) {
            within.associated.push_back(chunk);
            continue;
        }
        const auto frame = frameOf.find(*chunk.cueId);
        // Data of points left out of the copy goes with them, as does data that named no point.
        if (frame == frameOf.end()) continue;
        AssociatedChunk copied = chunk;
        if (const auto length = RegionLengthOf(chunk)) {
            const auto kept = clip(frame->second, *length);
            // The stored length is cut like the marker's, or a later AttachAssociatedData would
            // bring the old one back. It becomes 0 when this sub-chunk's own length does not reach
            // into the range.
            StoreU32(copied.bytes.data() + kChunkHeaderBytes + 4, kept ? kept->second : 0);
        }
        within.associated.push_back(std::move(copied));
    }
    return within;
}

// Takes the lowest identifier from 1 up that no marker has: 1, 2 and 4 give 3. Nothing is
// reserved, so the marker must be added before the next call.
uint32_t FreeCueId(const CueSheet& sheet) {
    std::unordered_set<uint32_t> taken;
    for (const CueMarker& marker : sheet.markers) taken.insert(marker.id);
    uint32_t id = 1;
    while (taken.count(id) != 0) ++id;
    return id;
}

CueMarker MarkerAt(uint32_t id, uint32_t frame) {
    CueMarker marker;
    marker.id = id;
    marker.position = frame;
    marker.chunk = kData;
    marker.frame = frame;
    return marker;
}

}  // namespace corvex
