// The per-file private record created by get-info and destroyed by dispose.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/audio_handler.h"
#include "audio/codec_block_table.h"
#include "audio/codec_stream.h"
#include "base/code_kinds.h"
#include "wave/format_analysis.h"
#include "wave/format_description.h"
#include "win32/kernel.h"

namespace wave_module {

// What the channel-count notice tells of a file: that it is split into mono
// streams and more follow, that fewer of its channels reach the outputs than
// it holds (a layout the six outputs cannot carry), or nothing.
struct ChannelNotice {
    enum Kind { kNone, kSplitToMono, kPartlyPresented };
    Kind kind = kNone;
    uint32_t channels = 0;   // the file's
    uint32_t presented = 0;  // those that reach an output (kPartlyPresented)
};

// The file's description and what its imports keep: the handler, the
// sequential position, and for a compressed file the codec stream with its
// block table.
class WaveFileState {
public:
    // A handler configured for description.stream that reads through frames
    // (which outlives the state); no codec stream open, no block table, the
    // sequence at frame 0.
    WaveFileState(const FormatDescription& description, FrameReader& frames);
    WaveFileState(const WaveFileState&) = delete;
    WaveFileState& operator=(const WaveFileState&) = delete;

    const StoredFormat& Format() const { return format_; }
    AudioHandler& Handler() { return handler_; }
    const AudioHandler& Handler() const { return handler_; }
    // The codec path's own parts; an uncompressed file leaves both unused.
    CodecStream& Codec() { return codec_; }
    CodecBlockTable& BlockTable() { return blockTable_; }

    // Where the host takes a multichannel file as mono streams (one of more
    // than two channels in stored order, or one whose mask lays out channels
    // the outputs cannot carry), presents source channel streamIndex alone: resMoreChannels while streams
    // follow it, resLastChannel for the last. Otherwise the outputs carry the channels they can, and the
    // notice says so when that is fewer than the file holds; resOk.
    ModuleResult PresentChannels(const StreamDescription& stream, int32_t streamIndex);
    ChannelNotice NoticeOfChannels() const { return notice_; }

    // The frame the next sequential delivery starts from.
    int64_t NextSequentialFrame() const { return nextFrame_; }
    // A sequential delivery ended at frame: the next one starts there.
    void SequenceDeliveredTo(int64_t frame) { nextFrame_ = frame; }
    void RewindSequence() { nextFrame_ = 0; }

private:
    StoredFormat format_;
    // Members end in the reverse of this order: dispose closes the codec
    // stream, then ends the handler, then frees the block table.
    CodecBlockTable blockTable_;
    AudioHandler handler_;
    int64_t nextFrame_ = 0;
    ChannelNotice notice_;
    CodecStream codec_;
};

// What get-info learns of a file: what it says of the samples and, where the
// file can be imported, a new state for it.
struct WaveFileDescription {
    SampleReport samples;
    // Made with resOk, resMoreChannels and resLastChannel, and with
    // resOutOfMemory when only a compressed file's block table could not be.
    std::unique_ptr<WaveFileState> state;
};

// Describes the file behind `file` into `description`, presenting source
// channel streamIndex alone where the file is split into mono streams.
// Throws std::bad_alloc when a container cannot grow; whatever the call
// created is released then.
DescribeOutcome DescribeWaveFile(HANDLE file, int32_t streamIndex, WaveFileDescription& description);
// Closes the state's codec stream and frees the state, in the order
// handler, codec block table, record.
void DestroyWaveFileState(WaveFileState* state);

}  // namespace wave_module
