// Where each channel of a file reaches the host: which of the module's six
// outputs carries it, or that only the module's mono streams can, so that a
// tool writes and draws every channel in the file's own order and says which
// it cannot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_input.h"
#include "host_app/host.h"
#include "riff_walk.h"

namespace wavhost {

struct ChannelPlan {
    // The file's channels in stored order; those the module presents when
    // the tool cannot read the file's format (known false).
    uint32_t fileChannels = 0;
    bool known = false;
    // The layout a WAVE file written from the file keeps: extensible where
    // the file had a mask or more than two channels, with the file's mask.
    bool extensible = false;
    uint32_t mask = 0;
    // Entry k: the module output that carries file channel k, -1 for none.
    std::vector<int32_t> outputOf;
    // Outputs the module presents with no channel of the file: silence that
    // pads a layout to the six outputs.
    uint32_t paddingOutputs = 0;

    // File channels no output carries; the mono streams carry them.
    uint32_t NotPresented() const;
    bool NeedsStreams() const { return NotPresented() > 0; }
    // "SL, SR", "ch 7, ch 8": the file channels no output carries.
    std::string NotPresentedNames() const;
};

// The plan for a file whose format the tool read as format (none: unread)
// and whose description, with the host's switch off, presents presented
// outputs. Where the module presents another count than the file's layout
// gives, the outputs are taken as they come.
ChannelPlan PlanChannels(const std::optional<WaveFormat>& format, uint32_t presented);

// "FL", "SR", or "ch 9" where the file's mask names no speaker for channel k.
std::string FileChannelName(const ChannelPlan& plan, uint32_t k);

// The host's split switch is one for the process, and the module reads it
// as it describes a file: a describe whose answer depends on the switch
// holds this lock, as FileChannels::Open does while it turns it on.
std::mutex& SplitSwitchLock();

// Every channel of one file in its stored order: the module's outputs
// rearranged, and one open description per mono stream for the channels
// the outputs cannot carry.
class FileChannels {
public:
    FileChannels(host_app::Host& host, const host_app::ModuleLibrary& module)
        : host_(host), module_(module) {}

    // Opens path, describes it with the switch off and plans from format;
    // where the plan needs the streams, or preferStreams asks for them and
    // the module offers them, describes each of them with the switch on.
    // The module's result where it refuses; resOk otherwise. *opened says
    // whether the open itself succeeded.
    int32_t Open(const std::string& path, const std::optional<WaveFormat>& format, bool* opened,
                 bool preferStreams = false);

    const ChannelPlan& Plan() const { return plan_; }
    // The first description: rate, frames and access flags of every stream.
    const wave_import::FileInfoRecord& Info() const { return files_.front()->Info(); }
    uint32_t Channels() const { return uint32_t(sources_.size()); }
    // File channels that reach no output even so (the module would not
    // split the file): left out of Import.
    uint32_t Missing() const { return missing_; }
    // out[c] gets frames floats of channel c, as ImportedFile::Import.
    int32_t Import(int64_t position, uint32_t frames, std::vector<std::vector<float>>& out);

private:
    struct Source {
        uint32_t file;
        uint32_t output;
    };
    host_app::Host& host_;
    const host_app::ModuleLibrary& module_;
    ChannelPlan plan_;
    std::vector<std::unique_ptr<host_app::ImportedFile>> files_;
    std::vector<Source> sources_;
    std::vector<std::vector<std::vector<float>>> planar_;
    uint32_t missing_ = 0;
    bool importsOutputs_ = true;
};

// Opens the file of input for command, saying on
// stderr why where it cannot be opened or the module refuses it, and where
// channels are left out even so; false after a refusal.
bool OpenForEveryChannel(FileChannels& file, const char* command, const CommandInput& input,
                         bool preferStreams = false);

// What a tool says where it writes fewer channels than the file holds: "the
// module presents 6 of its 8 channels; left out: SL SR"; empty when none is
// left out.
std::string ChannelsLeftOut(const FileChannels& file, const std::optional<WaveFormat>& format);

}  // namespace wavhost
