// The per-file reader: opens the file three times and serves byte ranges
// from whole 1 MiB blocks, read once and then found in the host's cache.
#include "io/async_file_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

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
int32_t FailureCode(DWORD fallback = ERROR_INVALID_FUNCTION) {
    const DWORD error = GetLastError();
    return static_cast<int32_t>(error != ERROR_SUCCESS ? error : fallback);
}

void ReleaseBuffer(VexelHandle buffer) {
    if (const BufferSuite* suite = bufferSuite.load(std::memory_order_acquire)) suite->release(buffer);
}

}  // namespace

AsyncFileReader::AsyncFileReader()
    : directHandle(INVALID_HANDLE_VALUE),
      overlappedHandle(INVALID_HANDLE_VALUE),
      accessHandle(INVALID_HANDLE_VALUE) {
    CompletionWorker::FillRequestPool();
}

AsyncFileReader::~AsyncFileReader() {
    // Closes whatever a failed Open left behind as well; detaching happens
    // only for a reader that was attached.
    if (IsOpen(directHandle) || IsOpen(overlappedHandle) || IsOpen(accessHandle) || attached) Close();
}

void AsyncFileReader::Init(const Plinth::UTF16String& filePath, uint32_t fileId, const CacheSuite* cache,
                           const CreatorSuite* creator, const BufferSuite* buffers, const SizeSuite* sizes,
                           int32_t bytesPerBlock) {
    path = filePath;
    cacheFileId = fileId;
    cacheSuite = cache;
    creatorSuite = creator;
    bufferSuite.store(buffers, std::memory_order_release);
    sizeSuite = sizes;
    blockSize = bytesPerBlock;
}

int32_t AsyncFileReader::Open(uint32_t access, uint32_t shareMode) {
    if (IsOpen(directHandle) || IsOpen(accessHandle)) return resNotOpen;

    directHandle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (!IsOpen(directHandle)) return FailureCode();

    overlappedHandle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED, nullptr);
    if (!IsOpen(overlappedHandle)) return FailureCode();

    uint32_t alignment = 0;
    SetLastError(ERROR_SUCCESS);
    if (Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(path.c_str(), &alignment) < 0) {
        return FailureCode();
    }
    diskBufferSize = alignment;

    accessHandle =
        CreateFileW(path.c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpen(accessHandle)) return FailureCode();

    // The size is taken before attaching so that a failure here leaves a
    // reader that was never attached and is released like any failed Open.
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(overlappedHandle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FailureCode();
    fileSize = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);

    if (!CompletionWorker::AttachReader(this)) return FailureCode(ERROR_NOT_ENOUGH_MEMORY);
    return resOk;
}

int32_t AsyncFileReader::ReadBlock(int64_t position, VexelHandle* buffer, int32_t* offset) {
    std::lock_guard<std::mutex> lock(blockReadLock_);
    return ReadBlockLocked(position, buffer, offset);
}

int32_t AsyncFileReader::ReadBlockLocked(int64_t position, VexelHandle* buffer, int32_t* offset) {
    if (!IsOpen(directHandle)) return resNotOpen;
    // Without the host's suites there is no buffer to read a block into.
    if (cacheSuite == nullptr || creatorSuite == nullptr || sizeSuite == nullptr ||
        bufferSuite.load(std::memory_order_acquire) == nullptr) {
        return resNotOpen;
    }
    // The cache key is 32 bits wide: a block beyond it, like a position before
    // the file, cannot be addressed, and a seek there would fail.
    if (position < 0 || blockSize <= 0) return resIoFailed;
    const int64_t blockIndex = position / blockSize;
    if (blockIndex > std::numeric_limits<int32_t>::max()) return resIoFailed;
    const int32_t blockKey = static_cast<int32_t>(blockIndex);
    const int64_t blockStart = blockIndex * blockSize;
    const int32_t offsetInBlock = static_cast<int32_t>(position - blockStart);

    if (cacheSuite->find(cacheFileId, blockKey, buffer) >= 0) {
        *offset = offsetInBlock;
        return resOk;
    }

    if (creatorSuite->createBuffer(buffer, kVexelKindBlock, static_cast<uint32_t>(blockSize),
                                   diskBufferSize) < 0) {
        return resOutOfMemory;
    }
    void* memory = nullptr;
    if (const int32_t status =
            bufferSuite.load(std::memory_order_acquire)->getAddress(*buffer, kVexelAccessWrite, &memory);
        status < 0) {
        ReleaseBuffer(*buffer);
        return status;
    }

    LONG high = static_cast<LONG>(blockStart >> 32);
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(directHandle, static_cast<LONG>(blockStart & 0xFFFFFFFF), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        ReleaseBuffer(*buffer);
        return resIoFailed;
    }
    DWORD bytesRead = 0;
    if (!ReadFile(directHandle, memory, static_cast<DWORD>(blockSize), &bytesRead, nullptr)) {
        ReleaseBuffer(*buffer);
        return resIoFailed;
    }
    // The last block of a file is partial: the bytes past the end read as zero.
    if (bytesRead < static_cast<DWORD>(blockSize)) {
        std::memset(static_cast<uint8_t*>(memory) + bytesRead, 0, blockSize - bytesRead);
    }

    // A failed insertion only means the block is read again next time.
    cacheSuite->add(cacheFileId, *buffer, blockKey);
    *offset = offsetInBlock;
    return resOk;
}

int32_t AsyncFileReader::ReadRange(int64_t position, int32_t count, uint8_t* destination) {
    if (count <= 0 || destination == nullptr) return resNotOpen;
    std::lock_guard<std::mutex> lock(blockReadLock_);

    int32_t remaining = count;
    while (remaining > 0) {
        VexelHandle buffer = nullptr;
        int32_t offset = 0;
        if (const int32_t result = ReadBlockLocked(position, &buffer, &offset); result != resOk) {
            return result;
        }

        uint32_t size = 0;
        if (const int32_t status = sizeSuite->getSize(buffer, &size); status < 0) {
            ReleaseBuffer(buffer);
            return status;
        }
        void* memory = nullptr;
        if (const int32_t status =
                bufferSuite.load(std::memory_order_acquire)->getAddress(buffer, kVexelAccessRead, &memory);
            status < 0) {
            ReleaseBuffer(buffer);
            return status;
        }
        // A buffer smaller than its block would leave nothing to copy and
        // the loop would never end.
        const int64_t available = static_cast<int64_t>(size) - offset;
        if (available <= 0) {
            ReleaseBuffer(buffer);
            return resIoFailed;
        }
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(available, remaining));
        GD_CopyMemory(destination, static_cast<const uint8_t*>(memory) + offset,
                      static_cast<uint32_t>(chunk));
        position += chunk;
        destination += chunk;
        remaining -= chunk;
        ReleaseBuffer(buffer);
    }
    // Success is 0 whatever non-negative status the host's memory query
    // gave, so that it cannot be mistaken for one of the result codes.
    return resOk;
}

int32_t AsyncFileReader::Close() {
    CompletionWorker::CancelReaderRequests(this);
    CloseIfOpen(directHandle);
    CloseIfOpen(overlappedHandle);
    CloseIfOpen(accessHandle);
    CompletionWorker::DetachReader(this);
    return resOk;
}

}  // namespace wave_module
