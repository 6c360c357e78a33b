// Byte-range locks, kept as open-file-description locks of the handle's
// descriptor: each handle opens the file anew, so two handles conflict
// whether they live in one process or in two, and closing a handle releases
// its locks.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fault_gate.h"
#include "file_object.h"
#include "handle_table.h"
#include "last_error.h"
#include "share_locks.h"

namespace win32k {
namespace {

// The range an OVERLAPPED and a split byte count name, or false when it is
// empty or does not fit the descriptor's signed offsets.
bool RangeOf(const OVERLAPPED* overlapped, DWORD bytesLow, DWORD bytesHigh, FileObject::LockedRange* range) {
    if (overlapped == nullptr) return false;
    range->offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    range->length = (static_cast<uint64_t>(bytesHigh) << 32) | bytesLow;
    // The bytes from kShareMarkerBase on stand for share modes.
    constexpr uint64_t kEnd = static_cast<uint64_t>(kShareMarkerBase);
    if (range->length == 0 || range->offset >= kEnd) return false;
    return range->length <= kEnd - range->offset;
}

struct flock DescriptionLock(short type, const FileObject::LockedRange& range) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(range.offset);
    lock.l_len = static_cast<off_t>(range.length);
    lock.l_pid = 0;  // required of open-file-description locks
    return lock;
}

// The file and range that a lock or an unlock names; null, with the error
// set, when the handle is no file or the range is refused.
std::shared_ptr<FileObject> LockTarget(HANDLE handle, const OVERLAPPED* overlapped, DWORD bytesLow,
                                       DWORD bytesHigh, FileObject::LockedRange* range) {
    std::shared_ptr<FileObject> file = FindOrFail<FileObject>(handle);
    if (!file) return nullptr;
    if (!RangeOf(overlapped, bytesLow, bytesHigh, range)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return file;
}

bool Overlap(const FileObject::LockedRange& a, const FileObject::LockedRange& b) {
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

}  // namespace
}  // namespace win32k

extern "C" {

BOOL WINAPI LockFileEx(HANDLE handle, DWORD flags, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* overlapped) {
    using namespace win32k;
    if (InjectedFailure(win32_fault::Call::LockFileEx)) return FALSE;
    FileObject::LockedRange range{};
    std::shared_ptr<FileObject> file = LockTarget(handle, overlapped, bytesLow, bytesHigh, &range);
    if (!file) return FALSE;
    const bool exclusive = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0;
    // The descriptor takes an exclusive lock only for writing and a shared
    // one only for reading; the platform would take either on any handle.
    if ((file->access & (exclusive ? GENERIC_WRITE : GENERIC_READ)) == 0) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The descriptor would merge a handle's own overlapping locks where the
    // platform refuses the second one, so the handle's ranges are checked
    // here first. Holding the list while waiting keeps two threads of one
    // handle from both taking the range.
    std::lock_guard guard(file->lockListMutex);
    for (const FileObject::LockedRange& held : file->lockedRanges) {
        if (Overlap(held, range) && (exclusive || held.exclusive)) {
            SetError(ERROR_LOCK_VIOLATION);
            return FALSE;
        }
    }
    range.exclusive = exclusive;
    struct flock lock = DescriptionLock(exclusive ? F_WRLCK : F_RDLCK, range);
    const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 ? F_OFD_SETLK : F_OFD_SETLKW;
    int status;
    do {
        status = ::fcntl(file->fd, command, &lock);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        SetError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : ErrorFromErrno(errno));
        return FALSE;
    }
    try {
        file->lockedRanges.push_back(range);
    } catch (const std::bad_alloc&) {
        struct flock undo = DescriptionLock(F_UNLCK, range);
        ::fcntl(file->fd, F_OFD_SETLK, &undo);
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE handle, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                         OVERLAPPED* overlapped) {
    using namespace win32k;
    FileObject::LockedRange range{};
    std::shared_ptr<FileObject> file = LockTarget(handle, overlapped, bytesLow, bytesHigh, &range);
    if (!file) return FALSE;
    std::lock_guard guard(file->lockListMutex);
    // Only a range locked as a whole can be unlocked, as on the platform.
    auto held = std::find_if(file->lockedRanges.begin(), file->lockedRanges.end(),
                             [&](const FileObject::LockedRange& r) {
                                 return r.offset == range.offset && r.length == range.length;
                             });
    if (held == file->lockedRanges.end()) {
        SetError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    const bool sharedLeft =
        std::any_of(file->lockedRanges.begin(), file->lockedRanges.end(),
                    [&](const FileObject::LockedRange& r) { return &r != &*held && Overlap(r, range); });
    file->lockedRanges.erase(held);
    // Another shared lock of this handle on the same bytes keeps them
    // locked; the descriptor knows only one lock per byte.
    if (!sharedLeft) {
        struct flock lock = DescriptionLock(F_UNLCK, range);
        if (::fcntl(file->fd, F_OFD_SETLK, &lock) != 0) {
            SetError(ErrorFromErrno(errno));
            return FALSE;
        }
    }
    return TRUE;
}

}  // extern "C"
