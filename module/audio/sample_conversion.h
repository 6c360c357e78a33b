// Stored samples of each uncompressed encoding to floats in [-1, 1).
#pragma once

#include <cstdint>

#include "wave/format_description.h"

namespace wave_module {

// Converts count stored samples of the given type to floats.
void ConvertSamples(SampleType type, const uint8_t* stored, float* out, uint32_t count);
// Bytes one stored sample of the type occupies; 0 for the compressed type,
// which the codec path converts itself.
uint32_t StoredWidth(SampleType type);

}  // namespace wave_module
