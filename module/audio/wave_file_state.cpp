#include "audio/wave_file_state.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "audio/audio_handler.h"
#include "audio/codec_decoder.h"
#include "audio/read_wave_frames.h"
#include "ketch/feature.h"
#include "wave/format_analysis.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

using wave_import::FileInfoRecord;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using BlockTablePtr = std::unique_ptr<BlockTableEntry[], FreeDeleter>;

// The codec path's table of decoded blocks, every entry empty; null when it
// cannot be had.
BlockTablePtr NewBlockTable() {
    return BlockTablePtr(static_cast<BlockTableEntry*>(std::calloc(kBlockTableGrowth, sizeof(BlockTableEntry))));
}

// Where the host takes a multichannel file as mono streams, presents source
// channel streamIndex alone: resMoreChannels while streams follow it,
// resLastChannel for the last. Otherwise the outputs carry the channels they
// can, and the state notes how many reach them when that is fewer than the
// file holds, for the channel-count notice; resOk.
ModuleResult PresentChannels(const StreamDescription& stream, int32_t streamIndex, WaveFileState& s) {
    AudioHandler& handler = *s.handler;
    const uint32_t sources = handler.SourceChannels();
    const bool masked = stream.byMask && stream.channelMask != 0;
    if (!masked && sources > 2 && Ketch::Feature::MultipleSequences()) {
        handler.SelectSourceChannel(streamIndex);
        if (int64_t(streamIndex) < int64_t(sources) - 1) {
            s.splitToMono = 1;
            s.splitChannelCount = sources;
            return wave_import::resMoreChannels;
        }
        return wave_import::resLastChannel;
    }
    const uint32_t presented = handler.PresentedChannels();
    if (presented < sources) s.presentedChannels = presented;
    return wave_import::resOk;
}

// Moves the state, with the table it then owns, to the heap as
// info.privateData and completes the record; result, or resOutOfMemory when
// there is no room for the state.
ModuleResult HandOver(WaveFileState&& s, BlockTablePtr table, FileInfoRecord& info, ModuleResult result) {
    s.blockTable = table.get();
    auto* state = new (std::nothrow) WaveFileState(std::move(s));
    if (state == nullptr) return wave_import::resOutOfMemory;
    table.release();  // freed by dispose

    info.privateData = state;
    info.flag0 = wave_import::kInfoFlag0Set;
    info.flag1 = wave_import::kInfoFlag1Set;
    info.frameCount = state->handler->TotalFrames();
    return result;
}

}  // namespace

DescribeOutcome DescribeWaveFile(HANDLE file, FileInfoRecord& info) {
    FormatDescription description;
    if (const DescribeOutcome analysed = AnalyseFormat(file, info, description); !analysed.ok()) {
        return analysed;
    }
    const StreamDescription& stream = description.stream;

    WaveFileState s;
    static_cast<StoredFormat&>(s) = description.stored;
    ModuleResult result = wave_import::resOk;
    BlockTablePtr table;
    if (stream.sampleType == kSampleCompressed) {
        s.blockTableCount = kBlockTableGrowth;
        table = NewBlockTable();
        // The file is still described; its decoding then fails at import.
        if (!table) result = wave_import::resOutOfMemory;
    }
    s.handler = std::make_unique<AudioHandler>(kMaxOutputChannels);
    s.handler->Configure(stream, ReadWaveFrames);
    if (const ModuleResult split = PresentChannels(stream, info.streamIndex, s); !split.ok()) result = split;
    info.channelCount = s.handler->OutputChannels();
    return HandOver(std::move(s), std::move(table), info, result);
}

void DestroyWaveFileState(WaveFileState* state) {
    // Close leaves the codec stream open when the slot was already empty (the
    // host may keep the record); the record goes now, so its stream must too.
    CloseCodecStream(*state);
    state->handler.reset();
    // The table is grown with std::malloc/std::calloc blocks.
    std::free(state->blockTable);
    state->blockTable = nullptr;
    // Get-info creates the record with new.
    delete state;
}

}  // namespace wave_module
