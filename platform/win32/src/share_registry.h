// Share modes among file handles, of this process and of others. A file is identified by
// its device and inode, so every name and hard link of it shares one record.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "win32/kernel.h"

namespace win32k {

struct FileId {
    uint64_t device;
    uint64_t inode;
    auto operator<=>(const FileId&) const = default;
};

// Records an open by owner with access (GENERIC_*) and shareMode
// (FILE_SHARE_*) on descriptor fd. ERROR_SUCCESS, or ERROR_SHARING_VIOLATION
// when the open asks for access that an open handle, of this process or
// another, does not share, or does not share access that such a handle has.
// An open without read or write access takes part in no check and is not
// recorded, as on the platform. *lockFd receives the descriptor that holds
// the open's share markers for other processes (share_locks.h), or -1.
DWORD AcquireShare(FileId file, const void* owner, DWORD access, DWORD shareMode, int fd, int* lockFd);
// Forgets owner's open and drops the markers on lockFd.
void ReleaseShare(FileId file, const void* owner, int fd, int lockFd);

// Unlinks path, which names file, unless an open handle on it, of this
// process or another, does not share delete access (ERROR_SHARING_VIOLATION). Holding the registry across the
// unlink keeps an open from slipping in between the check and the removal.
DWORD DeleteIfShared(FileId file, const std::string& path);

// Renames from (which names source) to to (which names target, when
// target is not null), unless an open handle on either file, of this process
// or another, does not share delete access (ERROR_SHARING_VIOLATION). Without replace an existing to
// refuses the move (ERROR_ALREADY_EXISTS). Held across the rename, like the
// unlink of DeleteIfShared.
DWORD MoveIfShared(FileId source, const FileId* target, const std::string& from, const std::string& to,
                   bool replace);

}  // namespace win32k
