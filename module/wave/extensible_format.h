// Describing a file of the extensible format: its channel layout, and the
// PCM, float or codec samples its sub-format names.
#pragma once

#include "wave/compressed_format.h"
#include "wave/format_analysis.h"
#include "wave/format_description.h"
#include "wave/format_header.h"

namespace wave_module {

// A codec under the extensible header is described as its plain tag would
// be, its channels laid out by the mask like PCM's.
DescribeOutcome DescribeExtensible(StoredFormat& s, const FormatHeader& f, const DataFacts& data,
                                   StreamDescription& audio, SampleReport& report);

}  // namespace wave_module
