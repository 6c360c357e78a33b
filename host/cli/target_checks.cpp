/*
 * Decides before any output is made whether a path may be written. Links are walked by hand, one
 * hop at a time, so that the owner of each can be checked before it is followed. An in-place edit
 * runs the same walk first and then examines the file it ended at.
 */
#include "target_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli_common.h"
#include "file_kind.h"
#include "output_file.h"

namespace wavhost {
namespace {

// The kernel gives up on a path after this many links (ELOOP).
constexpr int kMaxLinks = 40;

// The target of the link at path, relative ones taken from its folder.
bool ReadLink(const std::string& path, std::string* target) {
    // readlink cuts a long target without an error and adds no NUL. A result that fills the buffer
    // may therefore be cut, so it is read again at twice the size: a 256-byte target needs the
    // 512-byte round.
    std::vector<char> text(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), text.data(), text.size());
        if (length < 0) return false;
        if (std::size_t(length) < text.size()) {
            target->assign(text.data(), std::size_t(length));
            break;
        }
        text.resize(text.size() * 2);
    }
    if (!target->empty() && target->front() != '/') *target = DirectoryOf(path) + "/" + *target;
    return true;
}

}  // namespace

std::optional<std::string> OverwriteRefusal(const std::string& input, const std::string& target) {
    // "-" stands for standard output here, so it is not compared as a file name.
    if (target == "-" || !SameFile(input, target)) return std::nullopt;
    return target + " is the file being read (the same file by another name or link); it would be destroyed";
}

bool FollowLinks(const std::string& path, std::string* resolved, std::string* error) {
    std::string at = path;
    for (int links = 0;; ++links) {
        struct stat link {};
        // A name that cannot be examined ends the walk as success, which lets a new file, or the
        // absent target of a dangling link, be the result.
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        // Tested once another link is found: 40 links are followed, the 41st is refused, and a
        // loop ends here too.
        if (links == kMaxLinks) {
            *error = "cannot write " + path + ": " + std::strerror(ELOOP);
            return false;
        }
        // Looked up anew for each hop, since a chain that starts in a private folder may pass
        // through a shared one.
        const std::string folder = DirectoryOf(at);
        struct stat holder {};
        if (stat(folder.c_str(), &holder) != 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
        if (shared && link.st_uid != geteuid() && link.st_uid != holder.st_uid) {
            *error = "will not write " + path + " through the symbolic link " + at +
                     ": the link belongs to user " + std::to_string(link.st_uid) +
                     ", neither you nor the owner of the shared folder " + folder +
                     " (world-writable and sticky), so it may aim at a file of yours";
            return false;
        }
        std::string next;
        if (!ReadLink(at, &next)) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        at = next;
    }
    *resolved = at;
    return true;
}

bool CheckEditTarget(const std::string& path, std::string* resolved, std::string* error) {
    if (!FollowLinks(path, resolved, error)) return false;
    struct stat status {};
    // Unlike in FollowLinks, a missing file is an error here, as an edit needs something to
    // change.
    if (stat(resolved->c_str(), &status) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "will not change " + path + " in place: it is " + KindOfFile(status.st_mode) +
                 ", not a regular file";
        return false;
    }
    return true;
}

}  // namespace wavhost
