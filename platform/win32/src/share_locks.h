// Share modes between processes. Every handle that reads or writes a regular
// file holds open-file-description locks on marker bytes at the very top of
// the file's offset range: one for each access it has and one for each kind
// of access it does not share. An open tests the markers that its own access
// and share mode conflict with; a handle in another process that holds one
// refuses the open, as a handle of this process does through the share
// registry. The locks go with the handle's descriptor, so a process that
// ends, however it ends, leaves none behind.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "win32/kernel.h"

namespace win32k {

// The first marker byte. Byte-range locks of LockFileEx end before it.
inline constexpr int64_t kShareMarkerBase = std::numeric_limits<int64_t>::max() - 7;

// Takes the markers of an open of descriptor fd with uses (the access as
// FILE_SHARE_* bits) and shareMode, then looks for a conflicting marker of
// another handle. ERROR_SUCCESS with *lockFd the descriptor that holds the
// markers (fd itself when it can read, else one opened for them; -1 when
// the file takes no markers: not a regular file, or not readable), or
// ERROR_SHARING_VIOLATION with no marker taken.
DWORD TakeShareMarkers(int fd, bool readable, DWORD uses, DWORD shareMode, int* lockFd);

// Drops the markers that TakeShareMarkers took on lockFd for descriptor fd.
void DropShareMarkers(int fd, int lockFd);

// ERROR_SUCCESS unless a handle on the regular file at path, in any process,
// does not share delete access (ERROR_SHARING_VIOLATION).
DWORD DeleteSharedByAll(const std::string& path);

}  // namespace win32k
