// Reads a file's stored audio one block at a time and copies it out to the
// host's planar buffers, converted to floats on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/channel_map.h"
#include "audio/frame_reader.h"
#include "audio/held_block.h"
#include "audio/import_cursor.h"
#include "io/read_outcome.h"
#include "wave/format_description.h"

namespace wave_module {

class AudioHandler {
public:
    // Stored bytes a block holds, unless one frame is wider.
    static constexpr uint32_t kBlockBytes = 32768;

    explicit AudioHandler(uint32_t maxOutputChannels);

    // Takes the stored layout, length, access mode and outputs of the
    // stream, whose blocks frames reads (and must outlive the handler), and
    // sizes the block: kBlockBytes stored bytes, or one frame where a frame
    // is wider. No block is current afterwards.
    void Configure(const StreamDescription& stream, FrameReader& frames);
    void SetChannels(uint32_t sourceChannels, uint32_t outputChannels);
    void SetChannelMask(uint32_t mask);
    // Presents the one source channel alone.
    void SelectSourceChannel(int32_t channel);
    // Output c carries source map[c]; an entry of -1, or of a source the
    // stream does not hold, is a silent output.
    void RouteOutputs(const ChannelMap& map);

    int64_t ResolvePosition(int64_t requested);
    // The frame a request that continues starts from; none before the first.
    std::optional<int64_t> ResumeFrame() const { return resumeFrame_; }
    void ResumeAt(std::optional<int64_t> frame) { resumeFrame_ = frame; }

    // Reads the block that starts at position through the frame reader,
    // which is given file, the request's reader; resOk or the reader's
    // result (resNoFramesRead when it delivered nothing).
    ReadOutcome FillBlock(int64_t position, AsyncFileReader* file);
    // Makes the decoded 16-bit samples (byteCount bytes of whole frames) the
    // block that starts at position, read where they lie: they must stay
    // unchanged until the block is dropped or another takes its place.
    void AcceptDecodedFrames(int64_t position, const uint8_t* samples, uint32_t byteCount);
    // Marks that no block is current; the next request inside any range reads.
    void DropBlock();
    bool HasBlockAt(int64_t position) const;
    // The data ended at frame: the stream is that long.
    void EndAudioAt(int64_t frame) { totalFrames_ = frame; }

    // Delivers what the current block holds of the request from the
    // cursor's position on, and advances the cursor past it.
    void CopyOut(float* const* buffers, ImportCursor& cursor) const;
    // Delivers n interleaved float frames of SourceChannels() to every output
    // at outIndex, through the channel map as CopyOut does; the frames are
    // native floats at any byte address.
    void DeliverFrames(const void* frames, uint32_t n, float* const* buffers, uint32_t outIndex) const;
    // The same for n interleaved frames of SourceChannels() stored samples of
    // the type, at any byte address, converted as ConvertSamples would.
    void DeliverStored(SampleType type, const uint8_t* frames, uint32_t n, float* const* buffers,
                       uint32_t outIndex) const;
    // The same for n frames stored channel after channel: source channel c's
    // samples at rows + c x rowStride.
    void DeliverRows(SampleType type, const uint8_t* rows, std::size_t rowStride, uint32_t n,
                     float* const* buffers, uint32_t outIndex) const;

    uint32_t SourceChannels() const { return sourceChannels_; }
    uint32_t OutputChannels() const { return outputChannels_; }
    // Source channels that reach at least one output.
    uint32_t PresentedChannels() const;
    // The source channel of a stream of one output that carries one.
    std::optional<uint32_t> SoleSourceChannel() const;
    SampleType StoredType() const { return sampleType_; }
    uint32_t BytesPerSample() const { return bytesPerSample_; }
    // Byte offset of the first stored frame.
    int64_t DataOffset() const { return dataOffset_; }
    int64_t TotalFrames() const { return totalFrames_; }
    bool SequentialOnly() const { return sequentialOnly_; }
    // The frames are the file's stored bytes: they may be copied out of the
    // file reader's cached blocks without a fill.
    bool ReadsFileBytes() const { return frames_ != nullptr && frames_->ReadsFileBytes(); }
    // Frames one block holds; 0 before Configure.
    uint32_t BlockCapacity() const;
    // The file byte up to which the copy-out from the reader's cache has
    // asked for the stored bytes ahead; none before any. A hint for the
    // request that continues, never a promise about the data.
    std::optional<int64_t> PrefetchedTo() const { return prefetchedTo_; }
    void SetPrefetchedTo(int64_t byte) { prefetchedTo_ = byte; }
    // Bytes of a stored frame where the copy-out may take frames straight
    // from the reader's cached blocks (the frames are the file's bytes, of
    // a type stored as it is read); 0 where it may not.
    uint32_t CachedFrameBytes() const { return cachedFrameBytes_; }
    // The reader's block the copy-out last took frames from, held between
    // requests.
    HeldBlock& CachedBlock() { return cachedBlock_; }

private:
    void SetBlockBytes(uint32_t byteCount);
    // Sets CachedFrameBytes() for the stored layout, frame reader and
    // channels, and lets any held block go.
    void NoteStoredLayout();
    // Hands the routes of every delivered output, a group at a time, to
    // kernel(routes, count), and fills the silent outputs.
    template <typename Kernel>
    void Route(uint32_t n, float* const* buffers, uint32_t outIndex, Kernel kernel) const;

    // The current block: frames [start, start + frames) of the stream, at
    // least one, stored in rawBlock_ as samples of blockType_. Empty when no
    // block is current, so that no position (2147483647 included) is served
    // from an empty or stale block.
    struct CurrentBlock {
        int64_t start;
        uint32_t frames;
    };

    // Until Configure the stream is empty, and no position is served but the
    // resume frame.
    int64_t totalFrames_ = 0;
    uint32_t sourceChannels_ = 0;
    uint32_t outputChannels_ = 0;
    uint32_t bytesPerSample_ = 2;
    SampleType sampleType_ = kSampleInt16;
    bool sequentialOnly_ = true;
    // Held in 64 bits so that a data chunk beyond 2 GiB is read where it
    // stands.
    int64_t dataOffset_ = 0;
    // Samples of a whole block: the frames it was sized for, times the
    // source channels.
    uint32_t blockSamples_ = 0;
    // The stored type, or 16-bit for the codec path's decoded samples.
    SampleType blockType_ = kSampleInt16;
    std::optional<CurrentBlock> block_;
    // The current block's samples where they lie outside rawBlock_ (the
    // codec's decoded buffer); null when rawBlock_ holds them.
    const uint8_t* outsideBlock_ = nullptr;
    std::optional<int64_t> resumeFrame_;
    std::optional<int64_t> prefetchedTo_;
    ChannelMap channelMap_;
    bool needsRemap_ = false;
    FrameReader* frames_ = nullptr;  // set by Configure
    uint32_t cachedFrameBytes_ = 0;
    HeldBlock cachedBlock_;
    uint32_t maxOutputChannels_;
    std::vector<uint8_t> rawBlock_;
};

}  // namespace wave_module
