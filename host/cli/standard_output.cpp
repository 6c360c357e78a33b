#include "standard_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interrupt.h"

namespace wavhost {
namespace {

bool readerGone = false;
// The errno of the first flush of standard output that failed; 0 for none.
int firstFlushError = 0;

// A pipe or socket whose reader closed it polls as an error; that tells a
// failed write of the stdio buffer apart when its errno is long gone.
bool ReaderClosed() {
    pollfd end{STDOUT_FILENO, POLLOUT, 0};
    return poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

bool WriteStandardOutput(const char* data, std::size_t size, std::string* error) {
    const int interruptsBefore = InterruptCount();
    while (size > 0) {
        const ssize_t put = write(STDOUT_FILENO, data, size);
        if (InterruptCount() != interruptsBefore) {
            *error = "interrupted while writing standard output";
            return false;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put < 0 && errno == EPIPE) readerGone = true;
            *error = std::string("cannot write to standard output: ") + std::strerror(put < 0 ? errno : EIO);
            return false;
        }
        data += put, size -= std::size_t(put);
    }
    return true;
}

bool ReaderGone() { return readerGone; }

void FlushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) == 0) return;
    if (errno == EPIPE) readerGone = true;
    if (firstFlushError == 0) firstFlushError = errno;
}

bool FinishStandardOutput(std::string* error) {
    FlushStandardOutput();
    if (std::ferror(stdout) != 0 && ReaderClosed()) readerGone = true;
    if (readerGone) return false;
    if (firstFlushError != 0) {
        *error = std::string("cannot write to standard output: ") + std::strerror(firstFlushError);
    } else if (std::ferror(stdout) != 0) {
        // An earlier buffered write failed and its errno is long gone; the
        // stream's error flag still tells that the output is incomplete.
        *error = "cannot write all of standard output: an earlier write failed";
    }
    return true;
}

std::optional<std::string> TerminalRefusal(const std::string& target) {
    if (target != "-" || !isatty(STDOUT_FILENO)) return std::nullopt;
    return std::string("will not write to standard output: it is a terminal (redirect it, or name a file)");
}

}  // namespace wavhost
