// What wavhost info gathers of one file, in one record: the tool's own
// reading of its header and chunks, the module's description of each
// stream, the file's metadata, what is wrong with it, and its levels and
// loudness when asked. The text and the JSON forms render from it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_checksum.h"
#include "channel_measures.h"
#include "channel_plan.h"
#include "cli_common.h"
#include "descriptive_metadata.h"
#include "level_scan.h"
#include "loudness_meter.h"
#include "riff_walk.h"

namespace wavhost {

struct ReportRequest {
    bool split = false;  // the host's switch is on: a many-channel file is one stream per channel
    bool levels = false;
    bool loudness = false;
    bool Measures() const { return levels || loudness; }
};

// One stream as the module describes it.
struct StreamReport {
    int32_t index = 0;
    int32_t result = wave_import::resOk;
    wave_import::FileInfoRecord info{};
    std::optional<Loudness> loudness;  // of this stream alone, with the switch on
};

struct FileReport {
    ReportRequest request;
    std::string argument;   // as given on the command line
    bool resolved = false;  // false: error says why, and nothing else was gathered
    std::string name;       // what messages call the file

    std::optional<RiffFile> riff;
    std::string chunkError;  // why riff is absent
    std::optional<WaveFormat> format;
    std::optional<Md5> embeddedMd5;
    std::vector<std::string> warnings;  // of the header's sizes

    int32_t opened = wave_import::resOk;  // the module's open
    std::vector<StreamReport> streams;
    std::string notice;  // the module's own word on its channels
    DescriptiveMetadata descriptive;

    // The first stream's result; ok when the module describes the file.
    int32_t firstResult = wave_import::resOk;
    bool ok = false;
    uint32_t presented = 0;  // channels of the first stream
    std::string layout;      // their speakers, "" when unknown
    // Where each channel reaches the outputs; none for a split file, whose
    // streams carry a channel each.
    std::optional<ChannelPlan> plan;

    // Every channel of the file in its own order (with the switch on, one
    // entry per stream), and the loudness of all of them together.
    std::vector<NamedLevels> levels;
    std::optional<Loudness> loudness;

    std::string error;  // empty: the file was described in full
};

// Gathers the report of the file argument names, saying on stderr what is
// wrong as it is found; nullopt when Ctrl-C stopped a measurement, whose
// figures would not be the file's.
std::optional<FileReport> GatherFileReport(Session& session, const std::string& argument,
                                           const ReportRequest& request);

// True for the results that describe a stream: alone, or one of several.
bool Described(int32_t result);

// The bit rate the file's own header states: bytes per second for
// compressed formats, the sample size for PCM and float; 0 for none.
uint64_t BitRate(const WaveFormat& format);

// The name of the file's layout where its mask names one speaker a channel.
const char* FileLayoutName(const WaveFormat& format);

}  // namespace wavhost
