#include "audio/wave_file_state.h"

#include <algorithm>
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

// Stored bytes the handler reads per block; a frame wider than this makes
// a block of that one frame.
constexpr uint32_t kHandlerBlockBytes = 32768;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using BlockTablePtr = std::unique_ptr<BlockTableEntry[], FreeDeleter>;

std::unique_ptr<AudioHandler> BuildHandler(const StreamDescription& stream) {
    auto handler = std::make_unique<AudioHandler>(kMaxOutputChannels);
    handler->SetChannels(stream.sourceChannels, stream.outputChannels);
    if (stream.byMask) handler->SetChannelMask(stream.channelMask);
    handler->bytesPerSample = stream.bytesPerSample;
    handler->sampleType = stream.sampleType;
    handler->totalFrames = stream.totalFrames;
    handler->accessFlags = stream.accessFlags;
    handler->readCallback = ReadWaveFrames;
    handler->dataOffset = stream.dataOffset;
    // A frame wider than the block (more than 16384 16-bit channels; a
    // format chunk can describe 65535 channels of 8 bytes) gets a block of
    // one frame, so that every file that describes also imports.
    const uint32_t frameBytes = handler->bytesPerSample * handler->sourceChannels;
    handler->SetBlockBytes(std::max(kHandlerBlockBytes, frameBytes));
    return handler;
}

// Source channels that reach at least one output.
uint32_t PresentedChannels(const AudioHandler& handler) {
    if (!handler.needsRemap) return std::min(handler.sourceChannels, handler.outputChannels);
    uint32_t presented = 0;
    for (uint32_t source = 0; source < handler.sourceChannels; ++source) {
        if (std::find(handler.channelMap.begin(), handler.channelMap.end(), int32_t(source)) !=
            handler.channelMap.end()) {
            ++presented;
        }
    }
    return presented;
}

}  // namespace

DescribeOutcome DescribeWaveFile(HANDLE file, FileInfoRecord& info) {
    FormatDescription description;
    if (const DescribeOutcome analysed = AnalyseFormat(file, info, description); !analysed.ok())
        return analysed;
    const StreamDescription& stream = description.stream;

    WaveFileState s;
    static_cast<StoredFormat&>(s) = description.stored;
    ModuleResult result = wave_import::resOk;
    BlockTablePtr table;
    if (stream.sampleType == kSampleCompressed) {
        s.blockTableCount = kBlockTableGrowth;
        table.reset(static_cast<BlockTableEntry*>(std::calloc(kBlockTableGrowth, sizeof(BlockTableEntry))));
        // The file is still described; its decoding then fails at import.
        if (!table) result = wave_import::resOutOfMemory;
    }

    auto handler = BuildHandler(stream);
    const bool masked = stream.byMask && stream.channelMask != 0;
    bool split = false;
    if (!masked && handler->sourceChannels > 2 && Ketch::Feature::MultipleSequences()) {
        const int32_t streamIndex = info.streamIndex;
        if (int64_t(streamIndex) < int64_t(handler->sourceChannels) - 1) {
            s.splitToMono = 1;
            s.splitChannelCount = handler->sourceChannels;
            result = wave_import::resMoreChannels;
        } else {
            result = wave_import::resLastChannel;
        }
        handler->SelectSourceChannel(streamIndex);
        split = true;
    }
    // Split, every channel is presented as a stream of its own; otherwise the
    // six outputs may not carry them all, and the notice says how many do.
    if (!split) {
        const uint32_t presented = PresentedChannels(*handler);
        if (presented < handler->sourceChannels) s.presentedChannels = presented;
    }
    info.channelCount = handler->outputChannels;

    s.handler = std::move(handler);
    s.blockTable = table.get();
    auto* state = new (std::nothrow) WaveFileState(std::move(s));
    if (state == nullptr) return wave_import::resOutOfMemory;
    table.release();  // owned by the state from here on; freed by dispose

    info.privateData = state;
    info.flag0 = wave_import::kInfoFlag0Set;
    info.flag1 = wave_import::kInfoFlag1Set;
    info.frameCount = state->handler->totalFrames;
    return result;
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
