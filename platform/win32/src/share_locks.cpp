#include "share_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace win32k {
namespace {

// Marker bytes above kShareMarkerBase.
enum Marker : int64_t {
    kReads = 0,
    kWrites = 1,
    kDeniesRead = 2,
    kDeniesWrite = 3,
    kDeniesDelete = 4,
    kMarkerCount = 5,
};

struct flock MarkerLock(short type, int64_t marker, int64_t count = 1) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kShareMarkerBase + marker);
    lock.l_len = static_cast<off_t>(count);
    lock.l_pid = 0;  // required of open-file-description locks
    return lock;
}

int Fcntl(int fd, int command, struct flock* lock) {
    int status;
    do {
        status = ::fcntl(fd, command, lock);
    } while (status != 0 && errno == EINTR);
    return status;
}

// A shared lock on the marker byte: any number of handles hold one.
bool Hold(int lockFd, int64_t marker) {
    struct flock lock = MarkerLock(F_RDLCK, marker);
    return Fcntl(lockFd, F_OFD_SETLK, &lock) == 0;
}

// Whether a handle other than lockFd's holds the marker. A test that cannot
// be made counts as held: refusing an open is safe, admitting a second
// writer is not.
bool HeldByAnother(int lockFd, int64_t marker) {
    struct flock lock = MarkerLock(F_WRLCK, marker);
    if (Fcntl(lockFd, F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

void DropAll(int lockFd) {
    struct flock lock = MarkerLock(F_UNLCK, 0, kMarkerCount);
    Fcntl(lockFd, F_OFD_SETLK, &lock);
}

int OpenForMarkers(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int opened;
    do {
        opened = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (opened < 0 && errno == EINTR);
    return opened;
}

}  // namespace

DWORD TakeShareMarkers(int fd, bool readable, DWORD uses, DWORD shareMode, int* lockFd) {
    *lockFd = -1;
    struct stat status {};
    if (uses == 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return ERROR_SUCCESS;
    // Shared locks need a descriptor that reads. One that cannot be had (a
    // file this process may write but not read) takes no part.
    const int holder = readable ? fd : OpenForMarkers(fd);
    if (holder < 0) return ERROR_SUCCESS;

    bool held = true;
    if (uses & FILE_SHARE_READ) held = held && Hold(holder, kReads);
    if (uses & FILE_SHARE_WRITE) held = held && Hold(holder, kWrites);
    if ((shareMode & FILE_SHARE_READ) == 0) held = held && Hold(holder, kDeniesRead);
    if ((shareMode & FILE_SHARE_WRITE) == 0) held = held && Hold(holder, kDeniesWrite);
    if ((shareMode & FILE_SHARE_DELETE) == 0) held = held && Hold(holder, kDeniesDelete);

    // Markers first, then the test: of two opens that race, each finds the
    // other's markers, so at worst both are refused, never both admitted.
    bool conflict = !held;
    if (!conflict && (uses & FILE_SHARE_READ)) conflict = HeldByAnother(holder, kDeniesRead);
    if (!conflict && (uses & FILE_SHARE_WRITE)) conflict = HeldByAnother(holder, kDeniesWrite);
    if (!conflict && (shareMode & FILE_SHARE_READ) == 0) conflict = HeldByAnother(holder, kReads);
    if (!conflict && (shareMode & FILE_SHARE_WRITE) == 0) conflict = HeldByAnother(holder, kWrites);
    if (conflict) {
        DropShareMarkers(fd, holder);
        return ERROR_SHARING_VIOLATION;
    }
    *lockFd = holder;
    return ERROR_SUCCESS;
}

void DropShareMarkers(int fd, int lockFd) {
    if (lockFd < 0) return;
    if (lockFd == fd) {
        DropAll(lockFd);
        return;
    }
    ::close(lockFd);
}

DWORD DeleteSharedByAll(const std::string& path) {
    int probe;
    do {
        probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    } while (probe < 0 && errno == EINTR);
    // A file this process cannot read carries no marker it could test.
    if (probe < 0) return ERROR_SUCCESS;
    struct stat status {};
    const bool denied =
        ::fstat(probe, &status) == 0 && S_ISREG(status.st_mode) && HeldByAnother(probe, kDeniesDelete);
    ::close(probe);
    return denied ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace win32k
