// Files for the editing tests: a scratch directory, the tools that write
// sources, and the walk of a file's top-level RIFF chunks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "riff_walk.h"
#include "scratch_dir.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace wave_test {}  // namespace wave_test
