#include "audio/audio_handler.h"

#include <algorithm>
#include <bit>

#include "audio/deinterleave.h"
#include "audio/sample_conversion.h"
#include "wave_import/results.h"

namespace wave_module {
AudioHandler::AudioHandler(uint32_t maxOutputs) : maxOutputChannels_(maxOutputs) {}

void AudioHandler::Configure(const StreamDescription& stream, FrameReader& frames) {
    SetChannels(stream.sourceChannels, stream.outputChannels);
    if (stream.byMask) SetChannelMask(stream.channelMask);
    bytesPerSample_ = stream.bytesPerSample;
    sampleType_ = stream.sampleType;
    totalFrames_ = stream.totalFrames;
    sequentialOnly_ = stream.sequentialOnly;
    frames_ = &frames;
    dataOffset_ = stream.dataOffset;
    // A frame wider than the block (more than 16384 16-bit channels; a
    // format chunk can describe 65535 channels of 8 bytes) gets a block of
    // one frame, so that every file that describes also imports.
    const uint32_t frameBytes = bytesPerSample_ * sourceChannels_;
    SetBlockBytes(std::max(kBlockBytes, frameBytes));
    NoteStoredLayout();
}

void AudioHandler::SetChannels(uint32_t sources, uint32_t outputs) {
    sourceChannels_ = sources;
    outputChannels_ = std::min(outputs, maxOutputChannels_);
    channelMap_ = DirectChannels(sourceChannels_, outputChannels_);
    needsRemap_ = false;
    NoteStoredLayout();
}

void AudioHandler::NoteStoredLayout() {
    // Frames of another layout may not come from a block held for this one.
    cachedBlock_.Release();
    const bool asStored =
        frames_ != nullptr && frames_->ReadsFileBytes() && StoredWidth(sampleType_) == bytesPerSample_;
    cachedFrameBytes_ = asStored ? bytesPerSample_ * sourceChannels_ : 0;
}

void AudioHandler::SetChannelMask(uint32_t mask) {
    channelMap_ = SpeakerChannels(mask, sourceChannels_, static_cast<uint32_t>(channelMap_.size()));
    for (uint32_t i = 0; i < channelMap_.size(); ++i) {
        if (channelMap_[i] != int32_t(i)) needsRemap_ = true;
    }
}

void AudioHandler::SelectSourceChannel(int32_t channel) { RouteOutputs(ChannelMap{channel}); }

void AudioHandler::RouteOutputs(const ChannelMap& map) {
    channelMap_.assign(map.begin(), map.begin() + std::min<std::size_t>(map.size(), maxOutputChannels_));
    outputChannels_ = static_cast<uint32_t>(channelMap_.size());
    needsRemap_ = true;
}

void AudioHandler::SetBlockBytes(uint32_t byteCount) {
    rawBlock_.resize(byteCount);
    const uint32_t frameBytes = bytesPerSample_ * sourceChannels_;
    // A zero frame size is refused before a handler is configured; it still
    // leaves a block of no frames rather than a division by zero.
    const uint32_t capacity = frameBytes ? byteCount / frameBytes : 0;
    blockSamples_ = capacity * sourceChannels_;
    DropBlock();
    resumeFrame_.reset();
}

int64_t AudioHandler::ResolvePosition(int64_t requested) {
    if (sequentialOnly_ && requested == 0) resumeFrame_ = 0;
    const bool continues = sequentialOnly_ ? requested != 0 : requested < 0;
    // Continuing before the first import means starting at the first frame.
    return continues ? resumeFrame_.value_or(0) : requested;
}

uint32_t AudioHandler::BlockCapacity() const { return sourceChannels_ ? blockSamples_ / sourceChannels_ : 0; }

uint32_t AudioHandler::PresentedChannels() const {
    if (!needsRemap_) return std::min(sourceChannels_, outputChannels_);
    uint32_t presented = 0;
    for (uint32_t source = 0; source < sourceChannels_; ++source) {
        if (std::find(channelMap_.begin(), channelMap_.end(), int32_t(source)) != channelMap_.end())
            ++presented;
    }
    return presented;
}

std::optional<uint32_t> AudioHandler::SoleSourceChannel() const {
    if (outputChannels_ != 1 || channelMap_.empty()) return std::nullopt;
    const int64_t source = needsRemap_ ? channelMap_[0] : 0;
    if (source < 0 || source >= int64_t(sourceChannels_)) return std::nullopt;
    return static_cast<uint32_t>(source);
}

ReadOutcome AudioHandler::FillBlock(int64_t position, AsyncFileReader* file) {
    DropBlock();
    const uint32_t capacity = BlockCapacity();
    uint32_t delivered = 0;
    const ReadOutcome result =
        frames_->ReadFrames(file, *this, position, capacity, rawBlock_.data(), delivered);
    if (!result.ok() || delivered == 0) {
        // The block holds nothing valid: no later request may be served from it.
        DropBlock();
        return !result.ok() ? result : wave_import::resNoFramesRead;
    }
    delivered = std::min(delivered, capacity);
    // A type with no stored form (the codec path fills its blocks itself)
    // delivers its frames as 16-bit silence.
    const std::optional<uint32_t> width = StoredWidth(sampleType_);
    blockType_ = width ? sampleType_ : kSampleInt16;
    const uint64_t frameBytes = uint64_t{width.value_or(2u)} * sourceChannels_;
    // Never deliver more frames than the raw block stores.
    delivered = frameBytes != 0
                    ? static_cast<uint32_t>(std::min<uint64_t>(delivered, rawBlock_.size() / frameBytes))
                    : 0;
    if (!width) std::fill_n(rawBlock_.begin(), std::size_t(delivered * frameBytes), uint8_t{0});
    if (delivered != 0) block_ = CurrentBlock{position, delivered};
    return wave_import::resOk;
}

void AudioHandler::AcceptDecodedFrames(int64_t position, const uint8_t* samples, uint32_t byteCount) {
    DropBlock();
    blockType_ = kSampleInt16;
    const uint64_t frameBytes = uint64_t{sourceChannels_} * *StoredWidth(kSampleInt16);
    const auto frames = static_cast<uint32_t>(frameBytes != 0 ? byteCount / frameBytes : 0);
    if (frames == 0) return;
    outsideBlock_ = samples;
    block_ = CurrentBlock{position, frames};
}

void AudioHandler::CopyOut(float* const* buffers, ImportCursor& cursor) const {
    if (!HasBlockAt(cursor.position)) return;
    const int64_t end = block_->start + block_->frames;
    const uint32_t n = cursor.position + cursor.remaining < end
                           ? cursor.remaining
                           : static_cast<uint32_t>(end - cursor.position);
    // A block always holds samples of a stored form.
    const std::size_t frameBytes = std::size_t(*StoredWidth(blockType_)) * sourceChannels_;
    const uint8_t* samples = outsideBlock_ != nullptr ? outsideBlock_ : rawBlock_.data();
    DeliverStored(blockType_, samples + std::size_t(cursor.position - block_->start) * frameBytes, n, buffers,
                  cursor.outIndex);
    cursor.Advance(n);
}

template <typename Kernel>
void AudioHandler::Route(uint32_t n, float* const* buffers, uint32_t outIndex, Kernel kernel) const {
    // Outputs are de-interleaved a group at a time, each group in one pass
    // over the frames; the group is as wide as the widest one-pass layout.
    constexpr uint32_t kGroup = 8;
    ChannelRoute routes[kGroup];
    uint32_t routeCount = 0;
    for (uint32_t c = 0; c < outputChannels_; ++c) {
        float* out = buffers[c] + outIndex;
        const int64_t channel = needsRemap_ ? channelMap_[c] : int64_t(c);
        if (channel < 0 || channel >= int64_t(sourceChannels_)) {
            std::fill(out, out + n, 0.0f);
            continue;
        }
        routes[routeCount++] = ChannelRoute{static_cast<uint32_t>(channel), out};
        if (routeCount == kGroup) {
            kernel(routes, routeCount);
            routeCount = 0;
        }
    }
    if (routeCount != 0) kernel(routes, routeCount);
}

void AudioHandler::DeliverFrames(const void* source, uint32_t n, float* const* buffers,
                                 uint32_t outIndex) const {
    Route(n, buffers, outIndex, [&](const ChannelRoute* routes, uint32_t count) {
        Deinterleave(source, sourceChannels_, n, routes, count);
    });
}

void AudioHandler::DeliverStored(SampleType type, const uint8_t* frames, uint32_t n, float* const* buffers,
                                 uint32_t outIndex) const {
    Route(n, buffers, outIndex, [&](const ChannelRoute* routes, uint32_t count) {
        ConvertDeinterleave(type, frames, sourceChannels_, n, routes, count);
    });
}

void AudioHandler::DeliverRows(SampleType type, const uint8_t* rows, std::size_t rowStride, uint32_t n,
                               float* const* buffers, uint32_t outIndex) const {
    Route(n, buffers, outIndex, [&](const ChannelRoute* routes, uint32_t count) {
        for (uint32_t r = 0; r < count; ++r) {
            const ChannelRoute alone{0, routes[r].out};
            ConvertDeinterleave(type, rows + routes[r].source * rowStride, 1, n, &alone, 1);
        }
    });
}

void AudioHandler::DropBlock() {
    block_.reset();
    outsideBlock_ = nullptr;
}

bool AudioHandler::HasBlockAt(int64_t position) const {
    return block_.has_value() && position >= block_->start && position < block_->start + block_->frames;
}

}  // namespace wave_module
