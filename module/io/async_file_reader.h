// The per-file reader: three handles on the file, and byte ranges served
// from 1 MiB blocks kept in the host's block cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/code_kinds.h"
#include "io/read_outcome.h"
#include "plinth/utf16_string.h"
#include "wave_import/suites.h"
#include "win32/kernel.h"

namespace wave_module {

// The bytes of one cached block from a position to the block's end, or to
// the end of the file as it was opened where that comes first; held until
// released.
struct BlockView {
    wave_import::VexelHandle buffer = nullptr;
    const uint8_t* bytes = nullptr;
    int32_t count = 0;
};

// An open: resOk, or the Windows error number of the step that failed.
using OpenOutcome = Outcome<WindowsError>;

inline constexpr int32_t kReaderBlockSize = 1048576;
// Blocks read ahead, through the overlapped handle, of a reader that reads
// its blocks in sequence from the first block or from the block after the
// last one. A fast disk needs about four transfers in flight to reach its
// rate, and every such reader keeps kReadAheadBlocksShared blocks on their
// way. While the read-aheads of all readers together are fewer than
// kReadAheadBlocks, a reader goes on to kReadAheadBlocks: the transfers beyond
// those the platform carries out at once (four on the Linux build) wait their
// turn, and each starts the moment another ends instead of after the reader
// has taken a block and queued the next, so the disk never waits for that
// hand-off (huge-page host, one 64 MB file: 4-7% faster). Several files'
// shared read-ahead alone keeps every transfer busy, and more for each would
// outgrow the blocks the host keeps for readers and take fresh memory.
inline constexpr int32_t kReadAheadBlocksShared = 4;
inline constexpr int32_t kReadAheadBlocks = 8;

// Buffer suite shared by every reader and the completion worker; replaced at
// every Init. Atomic because an Init on one thread may meet a block read or a
// completion on another; every writer stores the host's one buffer suite.
extern std::atomic<const wave_import::BufferSuite*> bufferSuite;

class AsyncFileReader {
public:
    AsyncFileReader();
    ~AsyncFileReader();
    AsyncFileReader(const AsyncFileReader&) = delete;
    AsyncFileReader& operator=(const AsyncFileReader&) = delete;

    void Init(const Plinth::UTF16String& path, uint32_t cacheFileId, const wave_import::CacheSuite* cache,
              const wave_import::CreatorSuite* creator, const wave_import::BufferSuite* buffers,
              const wave_import::SizeSuite* sizes, int32_t blockSize);
    // resNotOpen when the reader is open already.
    OpenOutcome Open(uint32_t access, uint32_t shareMode);
    // Bytes at or past FileSize() read as zero; a block that the file
    // delivers short of it is an I/O failure (resIoFailed).
    ReadOutcome ReadRange(int64_t position, int32_t count, uint8_t* destination);
    ReadOutcome ReadBlock(int64_t position, wave_import::VexelHandle* buffer, int32_t* offset);
    // The block that holds position, read or found as ReadRange would, seen
    // in place rather than copied out; resOk or what ReadRange would give.
    ReadOutcome ViewBlock(int64_t position, BlockView* view);
    static void ReleaseView(BlockView& view);
    // Entries of the module's own in the host's cache, under keys below zero,
    // which no block of the file takes. FindEntry views a cached entry whole;
    // CreateEntry makes a buffer of byteSize bytes for the caller to fill at
    // *writable (alignment 64) and AddEntry hands it to the cache; the caller
    // releases each view once.
    bool FindEntry(int32_t key, BlockView* view);
    ReadOutcome CreateEntry(uint32_t byteSize, BlockView* view, uint8_t** writable);
    void AddEntry(int32_t key, const BlockView& view);
    // Notes that a stream of the one source channel reads through this
    // reader; true once streams of two different channels have.
    bool NoteStreamChannel(uint32_t channel);
    ModuleResult Close();
    // Bytes of the block that starts at blockStart that lie in the file as
    // it was when opened (FileSize()): 0 to the reader's block size.
    int32_t BytesInFile(int64_t blockStart) const;

    // The handle opened with the host's access and share modes, for reads
    // and writes of the caller's own; INVALID_HANDLE_VALUE when not open.
    HANDLE AccessHandle() const { return accessHandle_; }
    // The file's size when it was opened.
    int64_t FileSize() const { return fileSize_; }
    // A number no other reader of the process has had (never 0), so that
    // what was taken from a reader is not taken for another's that later
    // stands at its address.
    uint64_t Serial() const { return serial_; }
    uint64_t BlockOffset(int32_t blockKey) const;

    // Hooks of the completion worker. Attach associates the overlapped
    // handle with port, under this reader as the completion key; Detach ends
    // the attachment and is false when the reader was not attached.
    void Attach(HANDLE port);
    bool Detach();
    bool IsAttached() const { return attached_; }
    // A read-ahead of block blockKey into buffer completed with bytes
    // transferred: the block enters the cache when the transfer filled what
    // the file holds of it.
    void CompleteReadAhead(int32_t blockKey, wave_import::VexelHandle buffer, DWORD bytes) const;

private:
    const uint64_t serial_;
    Plinth::UTF16String path_;
    HANDLE directHandle_;
    HANDLE overlappedHandle_;
    uint32_t diskBufferSize_ = 0;
    int64_t fileSize_ = 0;
    HANDLE accessHandle_;
    uint32_t cacheFileId_ = 0;
    const wave_import::CacheSuite* cacheSuite_ = nullptr;
    const wave_import::CreatorSuite* creatorSuite_ = nullptr;
    const wave_import::SizeSuite* sizeSuite_ = nullptr;
    int32_t blockSize_ = kReaderBlockSize;
    // True once attached to the completion worker; a reader whose Open failed
    // is released without detaching.
    bool attached_ = false;
    // True when the overlapped handle reports to the worker's port: only then
    // does the completion of a read-ahead ever reach the worker, and a
    // reader whose association failed reads every block when it needs it.
    bool completesOnPort_ = false;

    // A block read seeks directHandle_ and then reads it: serialised per reader.
    std::mutex blockReadLock_;
    ReadOutcome ReadBlockLocked(int64_t position, wave_import::VexelHandle* buffer, int32_t* offset);
    bool FindBlock(int32_t blockKey, wave_import::VexelHandle* buffer);
    // The bytes of a block's buffer from offset on, and how many there are;
    // resIoFailed for a buffer that holds none there (smaller than its
    // block), which a copy loop would never get past. The caller releases
    // the buffer.
    ReadOutcome BufferBytes(wave_import::VexelHandle buffer, int32_t offset, const uint8_t** bytes,
                            int64_t* available) const;
    void FollowSequence(int32_t blockKey);
    bool ReadAhead(int32_t blockKey);

    // Under blockReadLock_: the block of the latest block read, and the first
    // block after it that no read-ahead has been started for.
    int64_t lastBlockKey_ = -1;
    int64_t readAheadFrom_ = 0;
    // Under blockReadLock_: the source channel of the first one-channel
    // stream, and whether another channel's stream has come since.
    std::optional<uint32_t> firstStreamChannel_;
    bool severalStreamChannels_ = false;
};

}  // namespace wave_module
