// One cached block of a file's reader, kept by a stream between its
// requests, so that a request that falls inside the block it last read
// takes its bytes without the reader's lock, the cache's search and the
// buffer calls that a view of the block costs.
#pragma once

#include <cstdint>
#include <utility>

#include "io/async_file_reader.h"
#include "io/read_outcome.h"

namespace wave_module {

// The hold is one reference to the host's buffer, which the host's cache
// neither evicts nor reuses until it is released, and whose bytes do not
// change once they are cached. It is the bytes of one reader (a reader
// closed and another opened at the same address is another reader) from
// the position it was taken at to the end of the block, or to the end of
// the file as that reader opened it.
class HeldBlock {
public:
    HeldBlock() = default;
    ~HeldBlock() { Release(); }
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    // The hold passes to the new owner.
    HeldBlock(HeldBlock&& other) noexcept { *this = std::move(other); }
    HeldBlock& operator=(HeldBlock&& other) noexcept;

    // The stored bytes from file byte position on, at *bytes, and how many
    // of them the block holds, at *count (at least one): from the block held
    // when it is reader's and reaches position, else from the block that
    // reader views there, which is held in its place. resOk, or what
    // AsyncFileReader::ViewBlock gave, with nothing held.
    ReadOutcome View(AsyncFileReader& reader, int64_t position, const uint8_t** bytes, uint32_t* count);
    // Lets the buffer go; nothing is held afterwards.
    void Release();
    bool Holds() const { return view_.buffer != nullptr; }

private:
    // The reader's serial, which no other reader of the process has.
    uint64_t readerSerial_ = 0;
    // The file byte at view_.bytes.
    int64_t start_ = 0;
    BlockView view_;
};

}  // namespace wave_module
