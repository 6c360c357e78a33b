// Stored samples of each uncompressed encoding to floats in [-1, 1).
#pragma once

#include <cstdint>
#include <optional>

#include "wave/format_description.h"

namespace wave_module {

// Converts count stored samples of the given type to floats.
void ConvertSamples(SampleType type, const uint8_t* stored, float* out, uint32_t count);
// Bytes one stored sample of the type occupies; none for the compressed
// type, which has no stored form the handler reads (the codec path converts
// it itself).
std::optional<uint32_t> StoredWidth(SampleType type);

}  // namespace wave_module
