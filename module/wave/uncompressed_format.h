// Describing samples stored as plain integers or floats.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave/format_description.h"
#include "wave/format_header.h"

namespace wave_module {

// Integer or floating-point samples, as the format names them.
enum class Stored { kInteger, kFloat };

// Chooses the handler's conversion and the type reported to the host. A width
// the handler cannot convert is refused rather than decoded as another one.
ModuleResult SelectSampleType(Stored stored, StreamDescription& audio, SampleReport& report);
// Frames of an uncompressed data chunk: whole frames of the bytes present.
void SetUncompressedLength(StreamDescription& audio, uint64_t dataSize, SampleReport& report);
// A PCM or float file of f's channels in their stored order, dataSize bytes
// of data.
ModuleResult DescribePlain(const FormatHeader& f, uint64_t dataSize, StreamDescription& audio,
                           SampleReport& report, Stored stored);

}  // namespace wave_module
