// Understanding a WAVE file: its chunks, its format chunk, and how its
// samples reach the host.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "wave/byte_source.h"
#include "wave/format_description.h"

namespace wave_module {

// Outputs the host is given at most: FL FR BL BR FC LFE.
inline constexpr uint32_t kMaxOutputChannels = 6;

// A description: a module result, or the Windows error of a read or seek
// that failed short of the end of the file.
using DescribeOutcome = Outcome<WindowsError>;

// Analyses the file that `file` reads into `description`, whose report keeps
// what was settled of the samples (rate, type, access) also when the file is
// refused. For a compressed file it sizes the conversion blocks through a
// codec stream that lives only for the call. Throws std::bad_alloc when a
// container cannot grow.
DescribeOutcome AnalyseFormat(ByteSource& file, FormatDescription& description);

}  // namespace wave_module
