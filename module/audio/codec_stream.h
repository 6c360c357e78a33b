// The codec manager's decoding stream of a compressed file, and whether the
// state it holds leads into the next block.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "acm/acm.h"
#include "audio/codec_memory.h"
#include "base/code_kinds.h"
#include "wave/format_description.h"

namespace wave_module {

class CodecStream {
public:
    CodecStream() = default;
    ~CodecStream() { Close(); }
    CodecStream(const CodecStream&) = delete;
    CodecStream& operator=(const CodecStream&) = delete;

    // Opens the stream from the format's codec format to its decode format;
    // the codec manager's result. Does nothing when the stream is open.
    CodecResult Open(const StoredFormat& format);
    void Close();
    bool IsOpen() const { return open_; }
    // The open stream, for the conversions; null when closed.
    HACMSTREAM Handle() const { return stream_; }

    // Whether the codec's state would continue into block index (the block
    // after the last one converted). Either way the state leads nowhere
    // afterwards until ConvertedBlock says so: only a conversion that
    // succeeds and is used leads on.
    bool TakeContinuation(int32_t index);
    // Block index was converted and used: its state leads into index + 1.
    void ConvertedBlock(int32_t index) { nextBlock_ = index + 1; }

    // Holds the buffer a conversion decoded into, which the handler's
    // current block reads in place, until the next conversion's buffer takes
    // its place or the stream closes; the one held before is freed.
    void KeepDecoded(GlobalBlock decoded) { decoded_ = std::move(decoded); }

private:
    HACMSTREAM stream_ = nullptr;
    bool open_ = false;
    // The block the codec's state leads into; none when the next conversion
    // must start from a fresh state.
    std::optional<int32_t> nextBlock_;
    GlobalBlock decoded_;
};

}  // namespace wave_module
