#include "audio/wave_file_state.h"

#include <memory>
#include <new>

#include "audio/audio_handler.h"
#include "audio/read_wave_frames.h"
#include "ketch/feature.h"
#include "wave/file_byte_source.h"
#include "wave/format_analysis.h"
#include "wave_import/results.h"

namespace wave_module {

WaveFileState::WaveFileState(const FormatDescription& description, FrameReader& frames)
    : format_(description.stored), handler_(kMaxOutputChannels) {
    handler_.Configure(description.stream, frames);
}

ModuleResult WaveFileState::PresentChannels(const StreamDescription& stream, int32_t streamIndex) {
    const uint32_t sources = handler_.SourceChannels();
    const uint32_t presented = handler_.PresentedChannels();
    const bool masked = stream.byMask && stream.channelMask != 0;
    // A file laid out by its mask keeps the six outputs while they carry
    // every channel; one they cannot carry (7.1, a speaker outside the six)
    // would lose audio there, so it takes the mono streams as an unmasked
    // file does. The switch is asked only where a split could follow.
    const bool splittable = masked ? presented < sources && sources > 1 : sources > 2;
    if (splittable && Ketch::Feature::MultipleSequences()) {
        handler_.SelectSourceChannel(streamIndex);
        if (int64_t(streamIndex) < int64_t(sources) - 1) {
            notice_ = ChannelNotice{ChannelNotice::kSplitToMono, sources, 0};
            return wave_import::resMoreChannels;
        }
        return wave_import::resLastChannel;
    }
    // The notice names the channels presented, at least one.
    if (presented != 0 && presented < sources) {
        notice_ = ChannelNotice{ChannelNotice::kPartlyPresented, sources, presented};
    }
    return wave_import::resOk;
}

DescribeOutcome DescribeWaveFile(HANDLE file, int32_t streamIndex, WaveFileDescription& out) {
    FormatDescription description;
    DescribeOutcome analysed = wave_import::resOk;
    try {
        FileByteSource source(file);
        analysed = AnalyseFormat(source, description);
    } catch (...) {
        // What was settled before storage ran out is still reported.
        out.samples = description.report;
        throw;
    }
    out.samples = description.report;
    if (!analysed.ok()) return analysed;
    const StreamDescription& stream = description.stream;

    std::unique_ptr<WaveFileState> state(new (std::nothrow) WaveFileState(description, WaveFrames()));
    if (state == nullptr) return wave_import::resOutOfMemory;
    ModuleResult result = wave_import::resOk;
    // Without its table the file is still described; its decoding then
    // fails at import.
    if (stream.sampleType == kSampleCompressed && !state->BlockTable().Allocate()) {
        result = wave_import::resOutOfMemory;
    }
    if (const ModuleResult split = state->PresentChannels(stream, streamIndex); !split.ok()) result = split;
    out.state = std::move(state);
    return result;
}

void DestroyWaveFileState(WaveFileState* state) {
    // Close leaves the codec stream open when the slot was already empty (the
    // host may keep the record); the record goes now, and its stream with it.
    delete state;
}

}  // namespace wave_module
