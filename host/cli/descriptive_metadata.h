// What a file says about itself beyond its audio: the broadcast extension,
// iXML, the INFO tags, cue points and the time code, read through the
// metadata and time code selectors as a host reads them; and their copy onto
// a trim's output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvex/broadcast_wave.h"
#include "host_app/host.h"
#include "json_out.h"
#include "riff_walk.h"

namespace wavhost {

struct CueEntry {
    uint32_t id;
    uint32_t frame;
    std::string label;
    std::optional<uint32_t> regionLength;  // frames, for a region
};

struct DescriptiveMetadata {
    std::optional<corvex::BextFields> bext;
    std::optional<corvex::IxmlFields> ixml;
    std::vector<std::pair<std::string, std::string>> tags;  // INFO name, text
    std::vector<CueEntry> cues;
    bool hasTimeCode = false;
    std::array<std::string, 5> timeCode;
    bool rateAssumed = false;  // the file states no rate: the library's 25 stands in
    // Items past kLargestDescriptiveItem, not read: "iXML of 1300000000 bytes".
    std::vector<std::string> tooLarge;
};

// Descriptive items are a few kilobytes; one past this is not held in
// memory to be shown or copied.
inline constexpr uint32_t kLargestDescriptiveItem = 64u << 20;

// adtlLists: the bodies of the file's LIST adtl chunks, read by the caller.
DescriptiveMetadata ReadDescriptiveMetadata(host_app::ImportedFile& file,
                                            const std::vector<std::vector<uint8_t>>& adtlLists);

// Whether the rate of a file's time code (rate, as the library reads it) is
// only the library's assumption of 25: the library names none, or neither
// iXML nor the library's own time code chunk states one.
bool TimeCodeRateAssumed(const std::string& rate, const std::optional<corvex::IxmlFields>& ixml,
                         const std::optional<RiffFile>& riff);

// The rate as shown: an assumed one says so.
std::string RateShown(const std::string& rate, bool assumed);

// The file's iXML fields, read through the metadata selector; nullopt for
// an iXML past kLargestDescriptiveItem, which *tooLarge (where given) names.
std::optional<corvex::IxmlFields> ReadIxml(host_app::ImportedFile& file, std::string* tooLarge = nullptr);

// Lines for the text form of info, each "Name         : value".
void PrintDescriptiveMetadata(const DescriptiveMetadata& metadata, std::FILE* out = stdout);
// Keys bext, ixml, tags, cue_points and time_code, each null when absent.
void AddDescriptiveMetadata(Json& out, const DescriptiveMetadata& metadata);

// The cue section of info's text: the count, then a line a point (none
// when empty, unless always).
void PrintCuePoints(const std::vector<CueEntry>& cues, std::FILE* out, bool always = false);
// The cue_points array of info's JSON.
Json CuePointsJson(const std::vector<CueEntry>& cues);

// The names of the five time code strings, as the library documents them.
extern const std::array<const char*, 5> kTimeCodeNames;

// Copies bext (its time reference moved on by startFrame), iXML (its
// timestamp moved likewise) and the INFO items of source onto destination,
// opened for writing, one item at a time; 0 or the first failing selector's
// result, with the item in *what (kVfwTooLarge for an item past
// kLargestDescriptiveItem, its size in *what).
int32_t CopyDescriptiveMetadata(host_app::ImportedFile& source, host_app::ImportedFile& destination,
                                uint64_t startFrame, std::string* what);

// Copies the cue points of the file at sourcePath that fall in frames
// [startFrame, startFrame + frames), with their associated data, onto the
// file at destinationPath (a trim's output of those frames), shifted and
// clipped as corvex::CueSheetWithin does; kVfwOk, also for a source without
// any, or the media library's result.
int32_t CopyCuePoints(const std::string& sourcePath, const std::string& destinationPath, uint32_t startFrame,
                      uint32_t frames);

}  // namespace wavhost
