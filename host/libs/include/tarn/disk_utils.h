#pragma once

#include <cstdint>

namespace Tarn::DiskUtils {

// The alignment that direct (unbuffered) I/O on the file system holding path
// needs, for offsets, lengths and memory. Negative on failure.
int32_t GetEfficientDiskBufferSizeFromPath(const char16_t* path, uint32_t* size);

}  // namespace Tarn::DiskUtils
