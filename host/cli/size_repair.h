// The media library's repair of a file's size fields, as the tool uses it:
// a plan in the user's words, for repair itself, for check, and for an edit
// the library refused because the sizes disagree with the file.
#pragma once

#include <optional>
#include <string>

#include "corvex/riff_repair.h"

namespace wavhost {

// What a repair of path would do, read through a handle of its own; null
// with the reason in *error when the file cannot be opened or read.
std::optional<corvex::RepairPlan> PlanSizeRepair(const std::string& path,
                                                 const corvex::RepairOptions& options, std::string* error);

// What is wrong with the sizes, as a user would say it: "the RIFF size
// (4294967295) is a stream's placeholder; the file holds 8890 bytes". Empty
// when the sizes agree with the file.
std::string SizeProblemText(const corvex::RepairPlan& plan);

// What the bytes after the last chunk are and why they stay; empty when there
// are none.
std::string TrailingText(const corvex::RepairPlan& plan);

// Why an edit of path that failed with result went wrong, when sizes that
// disagree with the file, or (for kVfwNotAtEnd) bytes after its RIFF
// chunk, are the reason; empty otherwise.
std::string EditRefusalHint(const std::string& path, int32_t result);

}  // namespace wavhost
