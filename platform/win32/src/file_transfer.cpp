// ReadFile and WriteFile: synchronous transfers at the file position, and
// positioned transfers through an OVERLAPPED. Those of an overlapped handle
// that reports to a completion port run on the I/O threads, several at once,
// and report there as each is done; the others complete at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "completion_port.h"
#include "fault_gate.h"
#include "file_object.h"
#include "handle_table.h"
#include "io_thread.h"
#include "last_error.h"

namespace win32k {
namespace {

enum class Direction { Read, Write };

// One read or write system call moves at most this much on Linux.
constexpr size_t kLargestTransfer = 0x7FFFF000;

// OVERLAPPED offset that appends a write at the end of the file.
constexpr DWORD kAppendOffset = 0xFFFFFFFFu;

// OVERLAPPED.Internal of a transfer in flight, and of one that failed.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001u;

struct Outcome {
    DWORD bytes;
    int posixError;  // 0 when the transfer succeeded
};

// Moves up to count bytes, looping over partial transfers and interrupted
// calls. offset < 0 transfers at the descriptor's file position.
Outcome Move(const FileObject& file, Direction direction, uint8_t* data, DWORD count, int64_t offset) {
    DWORD done = 0;
    while (done < count) {
        size_t piece = std::min<size_t>(count - done, kLargestTransfer);
        ssize_t moved;
        if (direction == Direction::Read)
            moved = offset < 0 ? ::read(file.fd, data + done, piece)
                               : ::pread(file.fd, data + done, piece, offset + done);
        else
            moved = offset < 0 ? ::write(file.fd, data + done, piece)
                               : ::pwrite(file.fd, data + done, piece, offset + done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            return {done, errno};
        }
        if (moved == 0) {
            if (direction == Direction::Read) break;  // end of file
            return {done, EIO};
        }
        done += static_cast<DWORD>(moved);
        // A direct transfer that stops at an unaligned count has met the end
        // of the file; going on would ask the file system for an unaligned one.
        if (file.directIo && static_cast<size_t>(moved) % kUnbufferedAlignment != 0) break;
    }
    return {done, 0};
}

bool IsAligned(uint64_t value) { return value % kUnbufferedAlignment == 0; }

// Hands the transfer to an I/O thread, which fills in the OVERLAPPED and
// then queues the packet, so that whoever takes the packet finds the result
// in place. A read at or past the end fails at once and queues nothing.
BOOL TransferLater(std::shared_ptr<FileObject> file, std::shared_ptr<PortObject> port, ULONG_PTR key,
                   Direction direction, uint8_t* data, DWORD count, int64_t offset, DWORD* transferred,
                   OVERLAPPED* overlapped) {
    if (transferred != nullptr) *transferred = 0;
    if (direction == Direction::Read && count > 0) {
        struct stat status {};
        if (::fstat(file->fd, &status) != 0) {
            SetError(ErrorFromErrno(errno));
            return FALSE;
        }
        if (offset >= status.st_size) {
            overlapped->Internal = STATUS_END_OF_FILE;
            overlapped->InternalHigh = 0;
            SetError(ERROR_HANDLE_EOF);
            return FALSE;
        }
    }
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    const bool queued = RunOnIoThread(
        [file = std::move(file), port = std::move(port), key, direction, data, count, offset, overlapped] {
            const Outcome outcome = Move(*file, direction, data, count, offset);
            overlapped->InternalHigh = outcome.bytes;
            DWORD error = ERROR_SUCCESS;
            if (outcome.posixError != 0) {
                error = ErrorFromErrno(outcome.posixError,
                                       direction == Direction::Read ? ERROR_READ_FAULT : ERROR_WRITE_FAULT);
                overlapped->Internal = kStatusUnsuccessful;
            } else {
                overlapped->Internal = STATUS_SUCCESS;
            }
            // The owner waits for this packet: a post that finds no memory is
            // tried again rather than lost.
            while (!port->Post({outcome.bytes, key, overlapped, error}))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    if (!queued) {
        overlapped->Internal = kStatusUnsuccessful;
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    SetError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL Transfer(HANDLE handle, Direction direction, uint8_t* data, DWORD count, DWORD* transferred,
              OVERLAPPED* overlapped) {
    std::shared_ptr<FileObject> file = FindOrFail<FileObject>(handle);
    if (!file) return FALSE;
    DWORD needed = direction == Direction::Read ? GENERIC_READ : GENERIC_WRITE;
    if ((file->access & needed) == 0) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // An overlapped handle has no file position to transfer at.
    if ((data == nullptr && count > 0) || (file->overlapped && overlapped == nullptr)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    int64_t offset = -1;
    if (overlapped != nullptr) {
        uint64_t requested = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
        if (direction == Direction::Write && overlapped->Offset == kAppendOffset &&
            overlapped->OffsetHigh == kAppendOffset) {
            struct stat status {};
            if (::fstat(file->fd, &status) != 0) {
                SetError(ErrorFromErrno(errno));
                return FALSE;
            }
            requested = static_cast<uint64_t>(status.st_size);
        }
        if (requested > static_cast<uint64_t>(INT64_MAX)) {
            SetError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        offset = static_cast<int64_t>(requested);
    }

    // A synchronous handle transfers at its file position, or at the offset
    // of an OVERLAPPED given to it, and leaves the position after the bytes
    // moved; its transfers are serialised on the position.
    std::unique_lock<std::mutex> positionHeld;
    const bool movesPosition = !file->overlapped;
    if (movesPosition) {
        positionHeld = std::unique_lock<std::mutex>(file->positionLock);
        if (offset < 0 && file->seekable) offset = file->position;
    }

    if (file->unbuffered) {
        int64_t at = offset >= 0 ? offset : ::lseek(file->fd, 0, SEEK_CUR);
        if (at < 0 || !IsAligned(static_cast<uint64_t>(at)) || !IsAligned(count) ||
            !IsAligned(reinterpret_cast<uintptr_t>(data))) {
            SetError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }

    ShortenIfArmed(direction == Direction::Read ? win32_fault::Call::ReadFile : win32_fault::Call::WriteFile,
                   &count, file->unbuffered);

    if (overlapped != nullptr && file->overlapped) {
        ULONG_PTR key = 0;
        if (std::shared_ptr<PortObject> port = file->Association(&key))
            return TransferLater(std::move(file), std::move(port), key, direction, data, count, offset,
                                 transferred, overlapped);
    }

    // A file without a position of its own moves the descriptor's.
    if (overlapped != nullptr && movesPosition && !file->seekable) {
        if (::lseek(file->fd, offset, SEEK_SET) < 0) {
            SetError(ErrorFromErrno(errno, ERROR_INVALID_PARAMETER));
            return FALSE;
        }
        offset = -1;
    }

    Outcome outcome = Move(*file, direction, data, count, offset);
    if (movesPosition && file->seekable) file->position = offset + outcome.bytes;
    if (transferred != nullptr) *transferred = outcome.bytes;
    if (outcome.posixError != 0) {
        SetError(ErrorFromErrno(outcome.posixError,
                                direction == Direction::Read ? ERROR_READ_FAULT : ERROR_WRITE_FAULT));
        return FALSE;
    }
    if (overlapped == nullptr) return TRUE;

    overlapped->Internal = STATUS_SUCCESS;
    overlapped->InternalHigh = outcome.bytes;
    // Positioned reads at or past the end fail at once.
    if (file->overlapped && direction == Direction::Read && outcome.bytes == 0 && count > 0) {
        overlapped->Internal = STATUS_END_OF_FILE;
        if (transferred != nullptr) *transferred = 0;
        SetError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return TRUE;
}

}  // namespace
}  // namespace win32k

extern "C" {

BOOL WINAPI ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    using namespace win32k;
    if (bytesRead != nullptr) *bytesRead = 0;
    if (InjectedFailure(win32_fault::Call::ReadFile)) return FALSE;
    return Transfer(file, Direction::Read, static_cast<uint8_t*>(buffer), bytesToRead, bytesRead, overlapped);
}

BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                      OVERLAPPED* overlapped) {
    using namespace win32k;
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (InjectedFailure(win32_fault::Call::WriteFile)) return FALSE;
    // The write path only reads from the buffer.
    auto* data = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer));
    return Transfer(file, Direction::Write, data, bytesToWrite, bytesWritten, overlapped);
}

}  // extern "C"
