// Checks of a file a command is about to write, made before any work: that
// it is not the file being read, that a symbolic link on the way to it may
// be followed, and that an in-place edit meets a regular file.
#pragma once

#include <optional>
#include <string>

namespace wavhost {

// Why writing target would destroy input: both name one file (the same
// path, another path to it, a symbolic or a hard link), compared by device
// and inode.
std::optional<std::string> OverwriteRefusal(const std::string& input, const std::string& target);

// Follows the symbolic links of path's last component as the kernel's
// protected-symlink rule would: a link standing in a world-writable sticky
// folder (/tmp, a shared drop folder) is followed only when it belongs to
// the user running the tool or to the folder's owner, so that a link another
// user planted there cannot aim the output at a file of ours. True with the
// file the links lead to (path itself when it is no link) in *resolved,
// which may not exist yet; false with the reason in *error.
bool FollowLinks(const std::string& path, std::string* resolved, std::string* error);

// The file of an in-place edit (meta --set, timecode --set): its links
// followed as FollowLinks does, and a regular file, which is learnt without
// opening it (the open of a FIFO would wait for a writer for ever). True
// with the path to edit in *resolved; false with the reason in *error.
bool CheckEditTarget(const std::string& path, std::string* resolved, std::string* error);

}  // namespace wavhost
