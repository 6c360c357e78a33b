// Describing compressed samples: the codec's decode format, the stream's
// length and the sizes of its conversion blocks.
#pragma once

#include <cstdint>
#include <optional>

#include "wave/chunk_index.h"
#include "wave/format_analysis.h"
#include "wave/format_description.h"
#include "wave/format_header.h"

namespace wave_module {

// What get-info learnt about the data chunk and its length before the
// format is looked at.
struct DataFacts {
    const ChunkIndex& index;  // of the file, which the MPEG walk reads
    uint64_t position;        // of the data chunk's body
    uint64_t presentBytes;    // of the body, those the file holds
    bool truncated;           // the chunk claims more bytes than the file holds
    // The frame count of "fact", or of "ds64" where "fact" defers to it.
    std::optional<uint64_t> factFrames;
};

// f is the codec's plain format, whose bytes are in s.codecFormat. For the
// sizing of blocks and the length it opens a codec stream that lives only
// for the call.
DescribeOutcome DescribeCompressed(StoredFormat& s, const FormatHeader& f, const DataFacts& data,
                                   StreamDescription& audio, SampleReport& report);

}  // namespace wave_module
