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
#include "wav_builder.h"

namespace wave_test {

// Runs a shell command quietly; true when it exits with 0.
inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

}  // namespace wave_test
