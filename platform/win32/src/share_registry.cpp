/*
 * Decides whether an open, delete or rename may go ahead given what the open handles on a file
 * share. The exported functions forward to one registry, which checks its own entries first and
 * then, through the marker locks, the handles of other processes. One mutex covers each check
 * together with the step that depends on it. An open that succeeded must be released with the same
 * file, owner and descriptors, or its entry goes on refusing later ones.
 */
#include "share_registry.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "last_error.h"
#include "share_locks.h"

namespace win32k {
namespace {

// One recorded open. Both fields hold FILE_SHARE_* bits, so that the uses of one open can be
// masked directly against the shares of another.
struct ShareEntry {
    const void* owner;
    DWORD uses;  // the access expressed in FILE_SHARE_* bits
    DWORD shares;
};

// Access rights in the bits of the share mode that would permit them.
DWORD UsesOf(DWORD access) {
    DWORD uses = 0;
    if (access & GENERIC_READ) uses |= FILE_SHARE_READ;
    if (access & GENERIC_WRITE) uses |= FILE_SHARE_WRITE;
    return uses;
}

class ShareRegistry {
public:
    // On success an entry is recorded and *lockFd may hold markers; on failure neither remains.
    // Opens without read or write access leave early with *lockFd at -1.
    DWORD Acquire(FileId file, const void* owner, DWORD access, DWORD shareMode, int fd, int* lockFd) {
        *lockFd = -1;
        DWORD uses = UsesOf(access);
        if (uses == 0) return ERROR_SUCCESS;
        std::lock_guard lock(mutex_);
        try {
            // Creates an empty list for a file not seen before; the marker failure below removes
            // it again.
            std::vector<ShareEntry>& entries = files_[file];
            for (const ShareEntry& entry : entries) {
                // The check runs both ways. With an entry that writes and shares only reading, a
                // new reader that shares only reading passes the first half (1 & ~1 is 0) but
                // fails the second (2 & ~1 is 2).
                if ((uses & ~entry.shares) != 0 || (entry.uses & ~shareMode) != 0)
                    return ERROR_SHARING_VIOLATION;
            }
            // Other processes' handles, after this process's own.
            if (DWORD error = TakeShareMarkers(fd, (access & GENERIC_READ) != 0, uses, shareMode, lockFd);
                error != ERROR_SUCCESS) {
                if (entries.empty()) files_.erase(file);
                return error;
            }
            // Recorded last, once both checks have passed; if the list cannot grow, the handler
            // gives the markers back.
            entries.push_back({owner, uses, shareMode});
        } catch (const std::bad_alloc&) {
            // Does nothing when memory ran out before markers were taken, as *lockFd is still -1.
            DropShareMarkers(fd, *lockFd);
            *lockFd = -1;
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        return ERROR_SUCCESS;
    }

    void Release(FileId file, const void* owner, int fd, int lockFd) {
        std::lock_guard lock(mutex_);
        // Comes before the lookup, so the markers go even when the file has no entry. For an open
        // that was never recorded, lockFd is -1 and both steps do nothing.
        DropShareMarkers(fd, lockFd);
        auto found = files_.find(file);
        if (found == files_.end()) return;
        std::vector<ShareEntry>& entries = found->second;
        std::erase_if(entries, [owner](const ShareEntry& entry) { return entry.owner == owner; });
        if (entries.empty()) files_.erase(found);
    }

    DWORD Delete(FileId file, const std::string& path) {
        std::lock_guard lock(mutex_);
        if (!SharesDelete(file) || DeleteSharedByAll(path) != ERROR_SUCCESS) return ERROR_SHARING_VIOLATION;
        if (::unlink(path.c_str()) != 0) return ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }

    DWORD Move(FileId source, const FileId* target, const std::string& from, const std::string& to,
               bool replace) {
        std::lock_guard lock(mutex_);
        // A null target skips both target checks. The entries in memory are tested before the
        // probes that open the files.
        if (!SharesDelete(source) || (target != nullptr && !SharesDelete(*target)) ||
            DeleteSharedByAll(from) != ERROR_SUCCESS ||
            (target != nullptr && DeleteSharedByAll(to) != ERROR_SUCCESS))
            return ERROR_SHARING_VIOLATION;
        if (replace) {
            if (::rename(from.c_str(), to.c_str()) != 0) return MoveError(errno);
            return ERROR_SUCCESS;
        }
        // Never replaces: a name that another process creates meanwhile
        // stays as it is.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            return errno == EEXIST ? ERROR_ALREADY_EXISTS : MoveError(errno);
        return ERROR_SUCCESS;
    }

private:
    // Under mutex_.
    bool SharesDelete(FileId file) const {
        auto found = files_.find(file);
        // No record means no open of this process reads or writes the file, so nothing here
        // objects.
        if (found == files_.end()) return true;
        for (const ShareEntry& entry : found->second) {
            if ((entry.shares & FILE_SHARE_DELETE) == 0) return false;
        }
        return true;
    }

    static DWORD MoveError(int posixError) {
        // rename cannot cross file systems; the caller gets a distinct error for that case.
        if (posixError == EXDEV) return ERROR_NOT_SAME_DEVICE;
        // Replacing a directory, or a file by one.
        if (posixError == EISDIR || posixError == ENOTEMPTY || posixError == EEXIST)
            return ERROR_ACCESS_DENIED;
        return ErrorFromErrno(posixError);
    }

    std::mutex mutex_;
    std::map<FileId, std::vector<ShareEntry>> files_;
};

ShareRegistry& Registry() {
    // Never destroyed, like the handle table whose files it describes.
    static ShareRegistry* registry = new ShareRegistry;
    return *registry;
}

}  // namespace

DWORD AcquireShare(FileId file, const void* owner, DWORD access, DWORD shareMode, int fd, int* lockFd) {
    return Registry().Acquire(file, owner, access, shareMode, fd, lockFd);
}

void ReleaseShare(FileId file, const void* owner, int fd, int lockFd) {
    Registry().Release(file, owner, fd, lockFd);
}

DWORD DeleteIfShared(FileId file, const std::string& path) { return Registry().Delete(file, path); }

DWORD MoveIfShared(FileId source, const FileId* target, const std::string& from, const std::string& to,
                   bool replace) {
    return Registry().Move(source, target, from, to, replace);
}

}  // namespace win32k
