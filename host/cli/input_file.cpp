/*
 * Settles which path the module opens for one command-line argument. A regular file is used in
 * place; standard input or a FIFO is drained into a temporary file, whose path then stands in for
 * the input until the destructor unlinks it. Errors travel through errno from the copy to Resolve,
 * which words them with the input's name, so errno is saved around each close that could overwrite
 * it.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_common.h"
#include "file_kind.h"
#include "interrupt.h"
#include "output_file.h"

namespace wavhost {
namespace {

// Copies fd to the end into the file at path; false with errno set.
bool CopyAll(int fd, const std::string& path) {
    // Without O_CREAT the file must already exist; Resolve has it created first.
    const int out = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) return false;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        // Ctrl-C ends the copy, a wait on a pipe that may never close too.
        if (Interrupted()) {
            errno = EINTR;
            ok = false;
            break;
        }
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            // Back to the top, where Interrupted() tells a stop request from other signals.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // A write may take only part of the block, so the rest is offered again from done; a
        // result of 0 counts as failure, or the loop could spin.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(out, buffer.data() + done, std::size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0)
                ok = false;
            else
                done += put;
        }
        if (!ok) break;
    }
    const int saved = errno;
    // A write error can surface as late as close, so a failure here fails an otherwise good copy
    // and leaves close's own errno.
    if (close(out) != 0 && ok) return false;
    errno = saved;
    return ok;
}

}  // namespace

InputFile::~InputFile() {
    if (!spool_.empty()) unlink(spool_.c_str());
}

std::string InputFile::InTermsOfName(std::string message) const {
    return Renamed(std::move(message), spool_, name_);
}

// Call it once per object: the destructor unlinks only the path last stored in spool_.
bool InputFile::Resolve(const std::string& argument, std::string* error) {
    name_ = argument;
    path_ = argument;
    int source = -1;
    if (argument == "-") {
        name_ = "standard input";
        source = STDIN_FILENO;
    } else {
        struct stat status {};
        if (stat(argument.c_str(), &status) != 0) {
            *error = "cannot open " + argument + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            *error = "cannot open " + argument + ": " + std::strerror(EISDIR);
            return false;
        }
        if (S_ISREG(status.st_mode)) return true;
        // The kind is checked before open, so a device is refused without being opened.
        if (!S_ISFIFO(status.st_mode)) {
            *error = "will not read " + argument + ": it is " + KindOfFile(status.st_mode) +
                     ", not a regular file (- reads standard input)";
            return false;
        }
        source = open(argument.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) {
            *error = "cannot open " + argument + ": " + std::strerror(errno);
            return false;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string pattern =
        CreateTemporaryFor(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "standard-input");
    if (pattern.empty()) {
        *error = "cannot spool " + name_ + ": " + std::strerror(errno);
        if (source != STDIN_FILENO) close(source);
        return false;
    }
    // Stored before the copy starts, so the destructor also removes a partial file when the copy
    // fails.
    spool_ = pattern;
    path_ = pattern;
    const bool copied = CopyAll(source, spool_);
    const int saved = errno;
    if (source != STDIN_FILENO) close(source);
    // Tested ahead of the general failure so that Ctrl-C gets its own message; a copy that had
    // already finished still counts.
    if (!copied && Interrupted()) {
        *error = "interrupted while reading " + name_ + "; nothing written";
        return false;
    }
    if (!copied) {
        *error = "cannot spool " + name_ + " to a temporary file: " + std::strerror(saved);
        return false;
    }
    return true;
}

}  // namespace wavhost
