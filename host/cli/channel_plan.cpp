#include "channel_plan.h"

#include <algorithm>

#include "cli_common.h"
#include "file_kind.h"
#include "format_names.h"
#include "ketch/feature.h"
#include "speakers.h"

namespace wavhost {
namespace {

constexpr uint32_t kSixOutputs = 6;
// Mono streams open at once: each holds a reader, its handles and buffers,
// and a header can claim 65535 channels. Past this the channels that need a
// stream are left out, with a warning.
constexpr uint32_t kMaxStreamsAtOnce = 128;
// Channels a message names before it counts the rest.
constexpr uint32_t kNamesListed = 8;

// The output (FL FR BL BR FC LFE) of each speaker the six outputs carry,
// by mask bit; the side pair takes the back outputs where the mask has no
// back pair.
int32_t OutputOfSpeaker(int bit, uint32_t mask) {
    constexpr int32_t kOutputOfBit[] = {0, 1, 4, 5, 2, 3};
    constexpr uint32_t kBackPair = 0x30;
    constexpr int kSideLeft = 9, kSideRight = 10;
    if (bit >= 0 && bit < 6) return kOutputOfBit[bit];
    if ((mask & kBackPair) == 0 && bit == kSideLeft) return 2;
    if ((mask & kBackPair) == 0 && bit == kSideRight) return 3;
    return -1;
}

// The mask bit of file channel k: its rank among the set bits; -1 past them.
int SpeakerBit(uint32_t mask, uint32_t k) {
    for (int bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) != 0 && k-- == 0) return bit;
    }
    return -1;
}

}  // namespace

uint32_t ChannelPlan::NotPresented() const {
    return uint32_t(std::count(outputOf.begin(), outputOf.end(), -1));
}

std::string ChannelPlan::NotPresentedNames() const {
    std::string names;
    uint32_t listed = 0;
    for (uint32_t k = 0; k < outputOf.size() && listed < kNamesListed; ++k) {
        if (outputOf[k] >= 0) continue;
        names += (names.empty() ? "" : ", ") + FileChannelName(*this, k);
        ++listed;
    }
    if (NotPresented() > listed) names += " and " + std::to_string(NotPresented() - listed) + " more";
    return names;
}

std::string FileChannelName(const ChannelPlan& plan, uint32_t k) {
    const char* speaker = SpeakerName(SpeakerBit(plan.mask, k));
    return speaker != nullptr ? speaker : "ch " + std::to_string(k + 1);
}

ChannelPlan PlanChannels(const std::optional<WaveFormat>& format, uint32_t presented) {
    ChannelPlan plan;
    const uint32_t channels = format ? format->channels : 0;
    const uint32_t layoutMask = format ? ModuleLayoutMask(*format) : 0;
    const uint32_t expected = layoutMask != 0 ? kSixOutputs : std::min(channels, kSixOutputs);
    if (channels == 0 || presented != expected) {
        // The module reads the format otherwise than the tool: its outputs
        // are what there is to write.
        plan.fileChannels = presented;
        plan.extensible = presented > 2;
        for (uint32_t c = 0; c < presented; ++c) plan.outputOf.push_back(int32_t(c));
        return plan;
    }
    plan.known = true;
    plan.fileChannels = channels;
    plan.mask = format->extensible ? format->channelMask : 0;
    plan.extensible = plan.mask != 0 || channels > 2;
    for (uint32_t k = 0; k < channels; ++k) {
        if (layoutMask != 0) {
            plan.outputOf.push_back(OutputOfSpeaker(SpeakerBit(layoutMask, k), layoutMask));
        } else {
            plan.outputOf.push_back(k < kSixOutputs ? int32_t(k) : -1);
        }
    }
    plan.paddingOutputs = presented - (channels - plan.NotPresented());
    return plan;
}

std::mutex& SplitSwitchLock() {
    static std::mutex lock;
    return lock;
}

int32_t FileChannels::Open(const std::string& path, const std::optional<WaveFormat>& format, bool* opened,
                           bool preferStreams) {
    const std::lock_guard<std::mutex> hold(SplitSwitchLock());
    *opened = false;
    Ketch::Feature::SetMultipleSequences(false);
    files_.push_back(std::make_unique<host_app::ImportedFile>(host_, module_));
    if (const int32_t result = files_[0]->Open(path); result != wave_import::resOk) return result;
    *opened = true;
    if (const int32_t result = files_[0]->Describe(0); result != wave_import::resOk) return result;
    plan_ = PlanChannels(format, files_[0]->Info().channelCount);

    const uint32_t channels = plan_.fileChannels;
    // The stream description that carries each channel, 0 for none: only
    // the channels the outputs leave out, or every one with preferStreams.
    // Each is a pass over the file of its own, read beside the others.
    std::vector<uint32_t> streamOf(channels, 0);
    const bool every = preferStreams && channels > 1;
    const uint32_t wanted = every ? channels : plan_.NotPresented();
    if ((plan_.NeedsStreams() || every) && wanted <= kMaxStreamsAtOnce) {
        Ketch::Feature::SetMultipleSequences(true);
        bool split = true;
        int32_t failure = wave_import::resOk;
        for (uint32_t k = 0; k < channels && split; ++k) {
            if (!every && plan_.outputOf[k] >= 0) continue;
            auto stream = std::make_unique<host_app::ImportedFile>(host_, module_);
            failure = stream->Open(path);
            if (failure != wave_import::resOk) break;
            const int32_t result = stream->Describe(int32_t(k));
            const int32_t expected =
                k + 1 < channels ? wave_import::resMoreChannels : wave_import::resLastChannel;
            const int64_t frames = stream->Info().frameCount;
            const int64_t first = files_[0]->Info().frameCount;
            // Not split after all: the outputs are all there is.
            split = result == expected && stream->Info().channelCount == 1 && frames == first;
            streamOf[k] = uint32_t(files_.size());
            files_.push_back(std::move(stream));
        }
        Ketch::Feature::SetMultipleSequences(false);
        if (failure != wave_import::resOk) return failure;
        if (!split) {
            files_.resize(1);
            streamOf.assign(channels, 0);
        }
    }
    for (uint32_t k = 0; k < channels; ++k) {
        if (streamOf[k] != 0) {
            sources_.push_back(Source{streamOf[k], 0});
        } else if (plan_.outputOf[k] >= 0) {
            sources_.push_back(Source{0, uint32_t(plan_.outputOf[k])});
        } else {
            ++missing_;
        }
    }
    // The outputs are imported only where a channel comes from them.
    importsOutputs_ =
        std::any_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.file == 0; });
    planar_.resize(files_.size());
    return wave_import::resOk;
}

int32_t FileChannels::Import(int64_t position, uint32_t frames, std::vector<std::vector<float>>& out) {
    for (std::size_t f = importsOutputs_ ? 0 : 1; f < files_.size(); ++f) {
        if (const int32_t result = files_[f]->Import(position, frames, planar_[f]);
            result != wave_import::resOk)
            return result;
    }
    out.resize(sources_.size());
    for (std::size_t c = 0; c < sources_.size(); ++c) out[c] = planar_[sources_[c].file][sources_[c].output];
    return wave_import::resOk;
}

std::string ChannelsLeftOut(const FileChannels& file, const std::optional<WaveFormat>& format) {
    const uint32_t written = file.Channels();
    const uint32_t held = file.Plan().known ? file.Plan().fileChannels : format ? format->channels : written;
    if (written >= held) return "";
    std::string text =
        "the module presents " + std::to_string(written) + " of its " + std::to_string(held) + " channels";
    if (file.Plan().known) text += "; left out: " + file.Plan().NotPresentedNames();
    return text;
}

bool OpenForEveryChannel(FileChannels& file, const char* command, const CommandInput& input,
                         bool preferStreams) {
    const std::string& name = input.Name();
    const std::optional<WaveFormat>& format = input.Format();
    bool opened = false;
    const int32_t result = file.Open(input.Path(), format, &opened, preferStreams);
    if (!opened) {
        Complain(command, OpenFailure(name, result, false));
        return false;
    }
    if (result != wave_import::resOk) {
        Complain(command,
                 RefusalText(name, FileDescription(input.Path(), input.Riff(), format), ResultText(result)));
        return false;
    }
    if (const std::string lost = ChannelsLeftOut(file, format); !lost.empty())
        Complain(command, "warning: " + name + ": " + lost);
    return true;
}

}  // namespace wavhost
