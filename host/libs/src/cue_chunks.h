// The pieces of a cue sheet as the file stores them: identifiers, the
// sub-chunks of an adtl list, and which of them belong to a cue point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvex/cue_points.h"
#include "riff_items.h"

namespace corvex {

inline constexpr ChunkId kCueChunk = MakeChunkId("cue ");
inline constexpr ChunkId kAssociatedDataList = MakeChunkId("adtl");
inline constexpr ChunkId kLabelChunk = MakeChunkId("labl");
inline constexpr ChunkId kNoteChunk = MakeChunkId("note");
inline constexpr ChunkId kLabelledTextChunk = MakeChunkId("ltxt");
inline constexpr ChunkId kEmbeddedFileChunk = MakeChunkId("file");
inline constexpr uint32_t kRegionPurpose = MakeChunkId("rgn ");
// ltxt: dwName, dwSampleLength, dwPurposeID, wCountry, wLanguage, wDialect,
// wCodePage, then its text.
inline constexpr std::size_t kLabelledTextFixedBytes = 20;

// labl, note, ltxt and file: sub-chunks whose body starts with a cue point's
// identifier.
bool IsKeyedAssociatedChunk(uint32_t id);

// A labl's text; nullopt for another sub-chunk.
std::optional<std::string> LabelOf(const AssociatedChunk& chunk);
// A region's length, from an ltxt of purpose "rgn "; nullopt otherwise.
std::optional<uint32_t> RegionLengthOf(const AssociatedChunk& chunk);

// A keyed sub-chunk: its identifier, the cue point's, then rest.
AssociatedChunk MakeAssociatedChunk(uint32_t id, uint32_t cueId, const std::vector<uint8_t>& rest);

// The sub-chunks of a LIST body of type adtl (none for another type).
std::vector<AssociatedChunk> ParseAssociatedList(const uint8_t* body, std::size_t size);
// A LIST body of type adtl holding the chunks in order.
std::vector<uint8_t> BuildAssociatedList(const std::vector<AssociatedChunk>& chunks);

// Each marker's label and region from the sheet's associated data.
void AttachAssociatedData(CueSheet& sheet);

}  // namespace corvex
