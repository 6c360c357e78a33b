// The per-file reader: opens the file three times and serves byte ranges
// from whole 1 MiB blocks, read once and then found in the host's cache.
#include "io/async_file_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/clear_beyond.h"
#include "gildry/copy_memory.h"
#include "io/completion_worker.h"
#include "tarn/disk_utils.h"
#include "wave_import/results.h"

namespace wave_module {

using namespace wave_import;

std::atomic<const BufferSuite*> bufferSuite{nullptr};

namespace {

bool IsOpen(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }

void CloseIfOpen(HANDLE& handle) {
    if (!IsOpen(handle)) return;
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

// A failed step must never look like success to the open selector, even when
// the call that failed left no error number behind.
WindowsError FailureCode(DWORD fallback = ERROR_INVALID_FUNCTION) {
    const DWORD error = GetLastError();
    return WindowsError{error != ERROR_SUCCESS ? error : fallback};
}

std::atomic<uint64_t> lastSerial{0};

void ReleaseBuffer(VexelHandle buffer) {
    if (const BufferSuite* suite = bufferSuite.load(std::memory_order_acquire)) suite->release(buffer);
}

}  // namespace

AsyncFileReader::AsyncFileReader()
    : serial_(lastSerial.fetch_add(1, std::memory_order_relaxed) + 1),
      directHandle_(INVALID_HANDLE_VALUE),
      overlappedHandle_(INVALID_HANDLE_VALUE),
      accessHandle_(INVALID_HANDLE_VALUE) {
    CompletionWorker::FillRequestPool();
}

AsyncFileReader::~AsyncFileReader() {
    // Closes whatever a failed Open left behind as well; detaching happens
    // only for a reader that was attached.
    if (IsOpen(directHandle_) || IsOpen(overlappedHandle_) || IsOpen(accessHandle_) || attached_) Close();
}

void AsyncFileReader::Init(const Plinth::UTF16String& filePath, uint32_t fileId, const CacheSuite* cache,
                           const CreatorSuite* creator, const BufferSuite* buffers, const SizeSuite* sizes,
                           int32_t bytesPerBlock) {
    path_ = filePath;
    cacheFileId_ = fileId;
    cacheSuite_ = cache;
    creatorSuite_ = creator;
    bufferSuite.store(buffers, std::memory_order_release);
    sizeSuite_ = sizes;
    blockSize_ = bytesPerBlock;
}

OpenOutcome AsyncFileReader::Open(uint32_t access, uint32_t shareMode) {
    if (IsOpen(directHandle_) || IsOpen(accessHandle_)) return resNotOpen;

    directHandle_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (!IsOpen(directHandle_)) return FailureCode();

    overlappedHandle_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED, nullptr);
    if (!IsOpen(overlappedHandle_)) return FailureCode();

    uint32_t alignment = 0;
    SetLastError(ERROR_SUCCESS);
    if (Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(path_.c_str(), &alignment) < 0) {
        return FailureCode();
    }
    diskBufferSize_ = alignment;

    accessHandle_ =
        CreateFileW(path_.c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpen(accessHandle_)) return FailureCode();

    // The size is taken before attaching so that a failure here leaves a
    // reader that was never attached and is released like any failed Open.
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(overlappedHandle_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FailureCode();
    fileSize_ = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);

    if (!CompletionWorker::AttachReader(this)) return FailureCode(ERROR_NOT_ENOUGH_MEMORY);
    return resOk;
}

ReadOutcome AsyncFileReader::ReadBlock(int64_t position, VexelHandle* buffer, int32_t* offset) {
    std::lock_guard<std::mutex> lock(blockReadLock_);
    return ReadBlockLocked(position, buffer, offset);
}

ReadOutcome AsyncFileReader::ReadBlockLocked(int64_t position, VexelHandle* buffer, int32_t* offset) {
    if (!IsOpen(directHandle_)) return resNotOpen;
    // Without the host's suites there is no buffer to read a block into.
    if (cacheSuite_ == nullptr || creatorSuite_ == nullptr || sizeSuite_ == nullptr ||
        bufferSuite.load(std::memory_order_acquire) == nullptr) {
        return resNotOpen;
    }
    // The cache key is 32 bits wide: a block beyond it, like a position before
    // the file, cannot be addressed, and a seek there would fail.
    if (position < 0 || blockSize_ <= 0) return resIoFailed;
    const int64_t blockIndex = position / blockSize_;
    if (blockIndex > std::numeric_limits<int32_t>::max()) return resIoFailed;
    const int32_t blockKey = static_cast<int32_t>(blockIndex);
    const int64_t blockStart = blockIndex * blockSize_;
    const int32_t offsetInBlock = static_cast<int32_t>(position - blockStart);

    // A read-ahead of this block may be on its way: it is waited for, so that
    // the block is read from the file once. The cache is searched again even
    // when nothing was pending any more: the read-ahead may have completed
    // between the first search and the wait.
    if (FindBlock(blockKey, buffer) ||
        (CompletionWorker::WaitWhilePending(this, blockKey), FindBlock(blockKey, buffer))) {
        *offset = offsetInBlock;
        FollowSequence(blockKey);
        return resOk;
    }

    // The blocks after this one are started once it is read (FollowSequence
    // below): started first, they shared the disk with it, and the caller,
    // which can do nothing before this block arrives, waited longer for it.
    if (creatorSuite_->createBuffer(buffer, kVexelKindBlock, static_cast<uint32_t>(blockSize_),
                                    diskBufferSize_) < 0) {
        return resOutOfMemory;
    }
    void* memory = nullptr;
    if (const SuiteStatus status{
            bufferSuite.load(std::memory_order_acquire)->getAddress(*buffer, kVexelAccessWrite, &memory)};
        status.failed()) {
        ReleaseBuffer(*buffer);
        return status;
    }

    LONG high = static_cast<LONG>(blockStart >> 32);
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(directHandle_, static_cast<LONG>(blockStart & 0xFFFFFFFF), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        ReleaseBuffer(*buffer);
        return resIoFailed;
    }
    DWORD bytesRead = 0;
    if (!ReadFile(directHandle_, memory, static_cast<DWORD>(blockSize_), &bytesRead, nullptr)) {
        ReleaseBuffer(*buffer);
        return resIoFailed;
    }
    // Only the end of the file as it was opened ends a block early. A read
    // that stops before it (the file was cut or is being rewritten, or the
    // transfer failed part way) is a failure: zeros there would pass for
    // audio.
    const int32_t inFile = BytesInFile(blockStart);
    if (bytesRead < static_cast<DWORD>(inFile)) {
        ReleaseBuffer(*buffer);
        return resIoFailed;
    }
    // The bytes past that end read as zero, also where the file has grown
    // since.
    ClearBeyond(static_cast<uint8_t*>(memory), std::size_t(inFile), std::size_t(blockSize_));

    // A failed insertion only means the block is read again next time.
    cacheSuite_->add(cacheFileId_, *buffer, blockKey);
    *offset = offsetInBlock;
    FollowSequence(blockKey);
    return resOk;
}

int32_t AsyncFileReader::BytesInFile(int64_t blockStart) const {
    return static_cast<int32_t>(std::clamp<int64_t>(fileSize_ - blockStart, 0, blockSize_));
}

uint64_t AsyncFileReader::BlockOffset(int32_t blockKey) const {
    return static_cast<uint64_t>(blockKey) * static_cast<uint32_t>(blockSize_);
}

void AsyncFileReader::Attach(HANDLE port) {
    attached_ = true;
    completesOnPort_ =
        CreateIoCompletionPort(overlappedHandle_, port, reinterpret_cast<ULONG_PTR>(this), 1) != nullptr;
}

bool AsyncFileReader::Detach() {
    if (!attached_) return false;
    attached_ = false;
    return true;
}

void AsyncFileReader::CompleteReadAhead(int32_t blockKey, VexelHandle buffer, DWORD bytes) const {
    // A transfer that delivered fewer bytes than the file held of the block
    // when it was opened has not filled it.
    const int64_t inFile = BytesInFile(int64_t{blockKey} * blockSize_);
    if (cacheSuite_ != nullptr && int64_t{bytes} >= inFile) cacheSuite_->add(cacheFileId_, buffer, blockKey);
}

bool AsyncFileReader::FindBlock(int32_t blockKey, VexelHandle* buffer) {
    return cacheSuite_->find(cacheFileId_, blockKey, buffer) >= 0;
}

// A reader that starts at the first block, or moves on to the block after
// the last one it read, reads in sequence, and the blocks after it are
// started on the overlapped handle, so that the disk reads them while the
// caller converts this one. Any other move starts no read.
void AsyncFileReader::FollowSequence(int32_t blockKey) {
    if (blockKey == lastBlockKey_) return;
    const bool sequential =
        (lastBlockKey_ >= 0 && blockKey == lastBlockKey_ + 1) || (lastBlockKey_ < 0 && blockKey == 0);
    lastBlockKey_ = blockKey;
    if (!sequential || blockSize_ <= 0) {
        readAheadFrom_ = int64_t{blockKey} + 1;
        return;
    }
    const int64_t blocksInFile = (fileSize_ + blockSize_ - 1) / blockSize_;
    const auto endAt = [&](int32_t depth) {
        return std::min<int64_t>(
            {int64_t{blockKey} + 1 + depth, blocksInFile, int64_t{std::numeric_limits<int32_t>::max()} + 1});
    };
    const int64_t sharedEnd = endAt(kReadAheadBlocksShared);
    const int64_t end = endAt(kReadAheadBlocks);
    int64_t next = std::max(readAheadFrom_, int64_t{blockKey} + 1);
    while (next < end) {
        if (next >= sharedEnd && CompletionWorker::PendingRequests() >= kReadAheadBlocks) break;
        // A read-ahead that cannot start is no failure: the block is read
        // when it is needed.
        if (!ReadAhead(static_cast<int32_t>(next))) break;
        ++next;
    }
    readAheadFrom_ = next;
}

// Starts the overlapped read of a block that is not in the cache into a new
// buffer, which the completion worker enters in the cache when it is done.
bool AsyncFileReader::ReadAhead(int32_t blockKey) {
    VexelHandle buffer = nullptr;
    if (FindBlock(blockKey, &buffer)) {
        ReleaseBuffer(buffer);
        return true;
    }
    if (!IsOpen(overlappedHandle_) || !attached_ || !completesOnPort_ ||
        creatorSuite_->createBuffer(&buffer, kVexelKindBlock, static_cast<uint32_t>(blockSize_),
                                    diskBufferSize_) < 0) {
        return false;
    }
    void* memory = nullptr;
    if (bufferSuite.load(std::memory_order_acquire)->getAddress(buffer, kVexelAccessWrite, &memory) < 0) {
        ReleaseBuffer(buffer);
        return false;
    }
    // Bytes past the end of the file read as zero; the transfer fills the
    // rest, and the worker keeps the block only when it did so entirely.
    const int32_t inFile = BytesInFile(int64_t{blockKey} * blockSize_);
    ClearBeyond(static_cast<uint8_t*>(memory), std::size_t(inFile), std::size_t(blockSize_));
    ReadRequest* request = CompletionWorker::QueueRequest(this, blockKey, buffer);
    if (request == nullptr) {
        ReleaseBuffer(buffer);
        return false;
    }
    if (ReadFile(overlappedHandle_, memory, static_cast<DWORD>(blockSize_), nullptr, &request->overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        return true;
    }
    CompletionWorker::AbandonRequest(request);
    return false;
}

ReadOutcome AsyncFileReader::ReadRange(int64_t position, int32_t count, uint8_t* destination) {
    if (count <= 0 || destination == nullptr) return resNotOpen;
    std::lock_guard<std::mutex> lock(blockReadLock_);
    // A block found in the cache may hold bytes past fileSize_ (a read-ahead
    // of a file that has grown since it was opened): the range reads them
    // as zero all the same.
    const int64_t inFile = std::clamp<int64_t>(fileSize_ - position, 0, count);
    uint8_t* const range = destination;

    int32_t remaining = count;
    while (remaining > 0) {
        VexelHandle buffer = nullptr;
        int32_t offset = 0;
        if (const ReadOutcome result = ReadBlockLocked(position, &buffer, &offset); !result.ok()) {
            return result;
        }

        const uint8_t* bytes = nullptr;
        int64_t available = 0;
        if (const ReadOutcome result = BufferBytes(buffer, offset, &bytes, &available); !result.ok()) {
            ReleaseBuffer(buffer);
            return result;
        }
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(available, remaining));
        GD_CopyMemory(destination, bytes, static_cast<uint32_t>(chunk));
        position += chunk;
        destination += chunk;
        remaining -= chunk;
        ReleaseBuffer(buffer);
    }
    ClearBeyond(range, std::size_t(inFile), std::size_t(count));
    return resOk;
}

ReadOutcome AsyncFileReader::BufferBytes(VexelHandle buffer, int32_t offset, const uint8_t** bytes,
                                         int64_t* available) const {
    uint32_t size = 0;
    if (const SuiteStatus status{sizeSuite_->getSize(buffer, &size)}; status.failed()) return status;
    void* memory = nullptr;
    if (const SuiteStatus status{
            bufferSuite.load(std::memory_order_acquire)->getAddress(buffer, kVexelAccessRead, &memory)};
        status.failed()) {
        return status;
    }
    *available = static_cast<int64_t>(size) - offset;
    if (*available <= 0) return resIoFailed;
    *bytes = static_cast<const uint8_t*>(memory) + offset;
    return resOk;
}

ReadOutcome AsyncFileReader::ViewBlock(int64_t position, BlockView* view) {
    *view = BlockView{};
    std::lock_guard<std::mutex> lock(blockReadLock_);
    int32_t offset = 0;
    if (const ReadOutcome result = ReadBlockLocked(position, &view->buffer, &offset); !result.ok()) {
        return result;
    }
    int64_t available = 0;
    if (const ReadOutcome result = BufferBytes(view->buffer, offset, &view->bytes, &available);
        !result.ok()) {
        ReleaseView(*view);
        return result;
    }
    // Only the bytes of the file as it was opened: the zeros after its end
    // are no stored audio (an unsigned 8-bit zero is full scale), and what
    // lies there is delivered as silence by the caller's own means.
    view->count = static_cast<int32_t>(std::clamp<int64_t>(std::min(available, fileSize_ - position), 0,
                                                           std::numeric_limits<int32_t>::max()));
    return resOk;
}

void AsyncFileReader::ReleaseView(BlockView& view) {
    if (view.buffer != nullptr) ReleaseBuffer(view.buffer);
    view = BlockView{};
}

bool AsyncFileReader::FindEntry(int32_t key, BlockView* view) {
    *view = BlockView{};
    if (key >= 0 || cacheSuite_ == nullptr || sizeSuite_ == nullptr ||
        bufferSuite.load(std::memory_order_acquire) == nullptr || !FindBlock(key, &view->buffer)) {
        return false;
    }
    int64_t available = 0;
    if (!BufferBytes(view->buffer, 0, &view->bytes, &available).ok() ||
        available > std::numeric_limits<int32_t>::max()) {
        ReleaseView(*view);
        return false;
    }
    view->count = static_cast<int32_t>(available);
    return true;
}

ReadOutcome AsyncFileReader::CreateEntry(uint32_t byteSize, BlockView* view, uint8_t** writable) {
    *view = BlockView{};
    *writable = nullptr;
    // Sample rows start at multiples of the vector width from the buffer.
    constexpr uint32_t kEntryAlignment = 64;
    const BufferSuite* buffers = bufferSuite.load(std::memory_order_acquire);
    if (creatorSuite_ == nullptr || buffers == nullptr || byteSize == 0 ||
        byteSize > uint32_t(std::numeric_limits<int32_t>::max())) {
        return resNotOpen;
    }
    if (creatorSuite_->createBuffer(&view->buffer, kVexelKindBlock, byteSize, kEntryAlignment) < 0) {
        view->buffer = nullptr;
        return resOutOfMemory;
    }
    void* memory = nullptr;
    if (const SuiteStatus status{buffers->getAddress(view->buffer, kVexelAccessWrite, &memory)};
        status.failed()) {
        ReleaseView(*view);
        return status;
    }
    *writable = static_cast<uint8_t*>(memory);
    view->bytes = *writable;
    view->count = static_cast<int32_t>(byteSize);
    return resOk;
}

void AsyncFileReader::AddEntry(int32_t key, const BlockView& view) {
    // A failed insertion only means the entry is made again next time.
    if (key < 0 && cacheSuite_ != nullptr && view.buffer != nullptr)
        cacheSuite_->add(cacheFileId_, view.buffer, key);
}

bool AsyncFileReader::NoteStreamChannel(uint32_t channel) {
    std::lock_guard<std::mutex> lock(blockReadLock_);
    if (!firstStreamChannel_) firstStreamChannel_ = channel;
    if (*firstStreamChannel_ != channel) severalStreamChannels_ = true;
    return severalStreamChannels_;
}

ModuleResult AsyncFileReader::Close() {
    CompletionWorker::CancelReaderRequests(this);
    CloseIfOpen(directHandle_);
    CloseIfOpen(overlappedHandle_);
    CloseIfOpen(accessHandle_);
    CompletionWorker::DetachReader(this);
    return resOk;
}

}  // namespace wave_module
