/*
 * Answers a position from the block kept by an earlier call when it falls inside, and otherwise
 * swaps that block for a newly viewed one.
 */
#include "audio/held_block.h"

#include "wave_import/results.h"

namespace wave_module {

ReadOutcome HeldBlock::View(AsyncFileReader& reader, int64_t position, const uint8_t** bytes,
                            uint32_t* count) {
    if (view_.buffer != nullptr && readerSerial_ == reader.Serial() && position >= start_ &&
        position - start_ < view_.count) {
        // With start_ 1000 and a count of 500, position 1200 gives offset 200 and 300 bytes left.
        const auto offset = static_cast<uint32_t>(position - start_);
        *bytes = view_.bytes + offset;
        *count = static_cast<uint32_t>(view_.count) - offset;
        return wave_import::resOk;
    }
    Release();
    BlockView view;
    if (const ReadOutcome result = reader.ViewBlock(position, &view); !result.ok()) return result;
    // view_ does not own this view yet, so its reference must be given back here.
    if (view.count <= 0) {
        AsyncFileReader::ReleaseView(view);
        return wave_import::resIoFailed;
    }
    view_ = view;
    readerSerial_ = reader.Serial();
    start_ = position;
    *bytes = view_.bytes;
    *count = static_cast<uint32_t>(view_.count);
    return wave_import::resOk;
}

HeldBlock& HeldBlock::operator=(HeldBlock&& other) noexcept {
    if (this == &other) return *this;
    Release();
    readerSerial_ = std::exchange(other.readerSerial_, 0);
    // other.start_ can keep its value, since View tests the buffer before reading it.
    start_ = other.start_;
    view_ = std::exchange(other.view_, BlockView{});
    return *this;
}

void HeldBlock::Release() {
    AsyncFileReader::ReleaseView(view_);
    readerSerial_ = 0;
}

}  // namespace wave_module
