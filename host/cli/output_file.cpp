/*
 * Output is built in a hidden temporary file and reaches its destination only in a separate last
 * step. Create settles the final path and permission bits and makes the file, the caller fills it
 * at WorkPath(), and Commit renames it over the target or streams it to standard output. A
 * non-empty work_ means that a temporary file is still owned, and Create, Commit, Discard and the
 * destructor all go by it.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_kind.h"
#include "interrupt.h"
#include "standard_output.h"

namespace wavhost {
namespace {

// umask() can't be read without being set, so the mask is set to 0 and put back at once. The value
// belongs to the whole process.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

// "a/b/x.wav" gives "a/b", "/x.wav" gives "/" and "x.wav" gives ".", so the result can be joined
// with "/" and a name.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkostemp fills in the X's in place and needs a terminated, writable buffer. The file is closed
// but left on disk to hold its name, and pattern changes only on success.
bool CreateTemporary(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    pattern.assign(name.data());
    return true;
}

bool CopyFileBytes(const std::string& source, const std::string& destination, std::string* error) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = "cannot open " + source + ": " + std::strerror(errno);
        return false;
    }
    // Without O_CREAT the destination must already exist; O_TRUNC drops its old bytes.
    const int out = open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        *error = "cannot open " + destination + ": " + std::strerror(errno);
        close(in);
        return false;
    }
    bool ok = true;
    // copy_file_range lets the file system share or copy blocks itself; 64 MiB
    // steps keep Ctrl-C prompt.
    constexpr std::size_t kStep = std::size_t(64) << 20;
    for (;;) {
        if (Interrupted()) {
            *error = "interrupted";
            ok = false;
            break;
        }
        // With null offsets both descriptors advance by themselves, so a short copy simply
        // continues in the next round. A return of 0 is the end of the source.
        const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, kStep, 0);
        if (moved == 0) break;
        if (moved < 0) {
            if (errno == EINTR) continue;
            *error = "cannot copy " + source + " to " + destination + ": " + std::strerror(errno);
            ok = false;
            break;
        }
    }
    // close can report a write error that was held back until now. An earlier reason in *error is
    // kept.
    if (close(out) != 0 && ok) {
        *error = "cannot write " + destination + ": " + std::strerror(errno);
        ok = false;
    }
    close(in);
    return ok;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string* error) {
    // An object used again first drops work that was not committed.
    Discard();
    name_ = target;
    stdout_ = target == "-";
    std::string directory;
    if (stdout_) {
        name_ = "standard output";
        if (const auto refusal = TerminalRefusal(target)) {
            *error = *refusal;
            return false;
        }
        const char* tmp = std::getenv("TMPDIR");
        directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        final_.clear();
    } else {
        final_ = target;
        struct stat status {};
        if (lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            // The link stays; the file it names is replaced.
            char resolved[PATH_MAX];
            if (realpath(target.c_str(), resolved) == nullptr) {
                *error = "cannot write " + target + ": a symbolic link to a missing file";
                return false;
            }
            // Resolving first makes both the temporary file's directory and the later rename refer
            // to the real file; renaming onto the link would replace the link.
            final_ = resolved;
        }
        if (stat(final_.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode)) {
                *error = "will not write " + target + ": it is " + KindOfFile(status.st_mode) +
                         ", not a regular file (-o - writes to standard output)";
                return false;
            }
            // An existing file's permission bits carry over to its replacement.
            mode_ = status.st_mode & 07777;
        } else if (errno != ENOENT) {
            *error = "cannot write " + target + ": " + std::strerror(errno);
            return false;
        } else {
            // A new file gets the usual default, for example 0666 & ~022 = 0644. mkostemp creates
            // files as 0600, so Commit has to apply mode_.
            mode_ = 0666 & ~CurrentUmask();
        }
        directory = DirectoryOf(final_);
    }
    // The temporary file shares the target's directory because rename can't cross file systems.
    // "/m/a.wav" gives "/m/.a.wav.wavhost-XXXXXX".
    std::string pattern =
        directory + "/." + (stdout_ ? std::string("wavhost-stdout") : BaseName(final_)) + ".wavhost-XXXXXX";
    if (!CreateTemporary(pattern)) {
        *error = "cannot create a file in " + directory + ": " + std::strerror(errno);
        return false;
    }
    work_ = pattern;
    return true;
}

std::string OutputFile::InTermsOfTarget(std::string message) const {
    // An empty search string would match at once on every pass and the loop would not end.
    if (work_.empty()) return message;
    for (std::size_t at; (at = message.find(work_)) != std::string::npos;)
        message.replace(at, work_.size(), name_);
    return message;
}

bool OutputFile::Commit(std::string* error) {
    if (work_.empty()) {
        *error = "nothing was written";
        return false;
    }
    if (stdout_) {
        const int in = open(work_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            *error = "cannot read back " + work_ + ": " + std::strerror(errno);
            return false;
        }
        std::vector<char> buffer(1 << 20);
        bool ok = true;
        // A Ctrl-C before the copy belongs to the work, whose kept part still
        // goes out; one during the copy stops it.
        const int interrupts = InterruptCount();
        for (ssize_t got; ok && (got = read(in, buffer.data(), buffer.size())) != 0;) {
            // Tested before the EINTR retry, so a read broken off by Ctrl-C ends the copy.
            if (InterruptCount() != interrupts) {
                ok = false;
                *error = "interrupted while writing standard output";
                break;
            }
            if (got < 0) {
                if (errno == EINTR) continue;
                ok = false;
                *error = "cannot read back " + work_ + ": " + std::strerror(errno);
                break;
            }
            ok = WriteStandardOutput(buffer.data(), std::size_t(got), error);
        }
        close(in);
        Discard();
        return ok;
    }
    // The module may have created the work file anew, with modes of its own.
    if (chmod(work_.c_str(), mode_) != 0 || rename(work_.c_str(), final_.c_str()) != 0) {
        *error = "cannot put the output in place as " + name_ + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    // The temporary name is gone after the rename; clearing it keeps Discard from unlinking that
    // path later.
    work_.clear();
    return true;
}

void OutputFile::Discard() {
    if (work_.empty()) return;
    unlink(work_.c_str());
    work_.clear();
}

}  // namespace wavhost
