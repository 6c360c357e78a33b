// An open file: its descriptor, the access and share mode it was opened with,
// how it transfers, and the completion port it reports to.
#pragma once

#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "handle_table.h"
#include "share_registry.h"

namespace win32k {

class PortObject;

class FileObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::File;

    FileObject(int descriptor, FileId identity, DWORD accessRights, bool isOverlapped, bool isUnbuffered,
               bool isSeekable)
        : KernelObject(kKind),
          fd(descriptor),
          id(identity),
          access(accessRights),
          overlapped(isOverlapped),
          unbuffered(isUnbuffered),
          seekable(isSeekable) {}

    ~FileObject() override {
        LeaveShare();
        ::close(fd);
    }

    void OnHandleClosed() override { LeaveShare(); }

    // Records the open in the share registry; ERROR_SUCCESS or the conflict.
    DWORD JoinShare(DWORD shareMode) {
        DWORD error = AcquireShare(id, this, access, shareMode, fd, &shareLockFd_);
        joinedShare_ = error == ERROR_SUCCESS;
        return error;
    }

    // False when the file already reports to a port: a file has one port for
    // the rest of its life.
    bool Associate(std::shared_ptr<PortObject> port, ULONG_PTR key) {
        std::lock_guard lock(associationMutex_);
        if (port_) return false;
        port_ = std::move(port);
        key_ = key;
        return true;
    }

    bool IsAssociated() {
        std::lock_guard lock(associationMutex_);
        return port_ != nullptr;
    }

    std::shared_ptr<PortObject> Association(ULONG_PTR* key) {
        std::lock_guard lock(associationMutex_);
        *key = key_;
        return port_;
    }

    const int fd;
    const FileId id;
    const DWORD access;
    const bool overlapped;
    // Transfers must be aligned to kUnbufferedAlignment, whether or not the
    // file system took direct I/O.
    const bool unbuffered;
    // Set once at open, before the handle exists.
    bool directIo = false;
    // A seekable file keeps its position here rather than in the descriptor,
    // so that a seek costs no system call and a transfer is one positioned
    // call. Other files (pipes, devices) use the descriptor's own position.
    const bool seekable;
    // Taken around every use of the position: transfers on one synchronous
    // handle are serialised, as on the platform.
    std::mutex positionLock;
    int64_t position = 0;

    // The ranges this handle has locked (LockFileEx), in the order taken.
    struct LockedRange {
        uint64_t offset;
        uint64_t length;
        bool exclusive;
    };
    std::mutex lockListMutex;
    std::vector<LockedRange> lockedRanges;

private:
    void LeaveShare() {
        if (!joinedShare_) return;
        joinedShare_ = false;
        ReleaseShare(id, this, fd, shareLockFd_);
        shareLockFd_ = -1;
    }

    // Written by the opener before the handle exists, then by the one
    // CloseHandle that the table lets remove the handle, then by the
    // destructor: never by two threads at once.
    bool joinedShare_ = false;
    // The descriptor that holds this handle's share markers for other
    // processes: fd, one of its own, or -1.
    int shareLockFd_ = -1;
    std::mutex associationMutex_;
    std::shared_ptr<PortObject> port_;
    ULONG_PTR key_ = 0;
};

}  // namespace win32k
