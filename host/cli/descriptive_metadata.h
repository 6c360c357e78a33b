// What a file says about itself beyond its audio: the broadcast extension,
// iXML, the INFO tags, cue points and the time code, read through the
// metadata and time code selectors as a host reads them; and their copy onto
// a trim's output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvex/broadcast_wave.h"
#include "host_app/host.h"
#include "json_out.h"

namespace wavhost {

struct CueEntry {
    uint32_t id;
    uint32_t frame;
    std::string label;
};

struct DescriptiveMetadata {
    std::optional<corvex::BextFields> bext;
    std::optional<corvex::IxmlFields> ixml;
    std::vector<std::pair<std::string, std::string>> tags;  // INFO name, text
    std::vector<CueEntry> cues;
    bool hasTimeCode = false;
    std::array<std::string, 5> timeCode;
    // Items past kLargestDescriptiveItem, not read: "iXML of 1300000000 bytes".
    std::vector<std::string> tooLarge;
};

// Descriptive items are a few kilobytes; one past this is not held in
// memory to be shown or copied.
inline constexpr uint32_t kLargestDescriptiveItem = 64u << 20;

// labels: the cue labels of the file's LIST adtl chunk, read by the caller.
DescriptiveMetadata ReadDescriptiveMetadata(host_app::ImportedFile& file,
                                            const std::vector<std::pair<uint32_t, std::string>>& labels);

// Lines for the text form of info, each "Name         : value".
void PrintDescriptiveMetadata(const DescriptiveMetadata& metadata);
// Keys bext, ixml, tags, cue_points and time_code, each null when absent.
void AddDescriptiveMetadata(Json& out, const DescriptiveMetadata& metadata);

// The names of the five time code strings, as the library documents them.
extern const std::array<const char*, 5> kTimeCodeNames;

// Copies bext (its time reference moved on by startFrame), iXML (its
// timestamp moved likewise) and the INFO items of source onto destination,
// opened for writing, one item at a time; 0 or the first failing selector's
// result, with the item in *what (kVfwTooLarge for an item past
// kLargestDescriptiveItem, its size in *what).
int32_t CopyDescriptiveMetadata(host_app::ImportedFile& source, host_app::ImportedFile& destination,
                                uint64_t startFrame, std::string* what);

}  // namespace wavhost
