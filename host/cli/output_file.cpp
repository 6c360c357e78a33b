#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cli_common.h"
#include "file_kind.h"
#include "interrupt.h"
#include "standard_output.h"
#include "target_checks.h"

namespace wavhost {
namespace {

constexpr char kTag[] = "~wavhost-";
// Letters that tell two work files of one process apart.
constexpr std::size_t kRandomLetters = 6;
constexpr char kSuffix[] = ".tmp";
// What the module appends to the work file's name for its copy during a
// trim ("~trim-99.tmp"), which must fit in the folder's longest name too.
constexpr std::size_t kModuleSuffixRoom = 12;
// Decimal digits of the largest process id (2^22 on Linux).
constexpr std::size_t kPidDigits = 7;

// name cut to at most bytes, never inside a UTF-8 sequence.
std::string Shortened(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// The stem every temporary file of target starts with: its name, cut so
// that stem, tag, pid, random part, suffix and the module's suffix fit in
// NAME_MAX.
std::string StemOf(const std::string& target) {
    constexpr std::size_t kFixed =
        sizeof kTag - 1 + kPidDigits + 1 + kRandomLetters + sizeof kSuffix - 1 + kModuleSuffixRoom;
    return Shortened(target, NAME_MAX - kFixed);
}

// Whether name is a temporary file of ours whose writer is gone:
// head ("<stem>~wavhost-"), then "<pid>-<6>.tmp", with the module's
// "~trim-N.tmp" after it or not, <pid> no running process.
bool IsLeftover(const char* name, const std::string& head) {
    if (std::strncmp(name, head.c_str(), head.size()) != 0) return false;
    const std::string entry = name;
    std::size_t at = head.size();
    pid_t pid = 0;
    const std::size_t digits = at;
    while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && at - digits < kPidDigits)
        pid = pid * 10 + (entry[at++] - '0');
    if (at == digits || pid <= 0 || at + 1 + kRandomLetters + 4 > entry.size() || entry[at] != '-')
        return false;
    at += 1 + kRandomLetters;
    if (entry.compare(at, 4, kSuffix) != 0) return false;
    at += 4;
    if (at != entry.size() && entry.compare(at, 6, "~trim-") != 0) return false;
    if (pid == getpid()) return false;
    return kill(pid, 0) != 0 && errno == ESRCH;
}

void RemoveLeftovers(const std::string& directory, const std::string& stem) {
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) return;
    // A folder may hold many thousands of files: each costs one comparison.
    const std::string head = stem + kTag;
    std::vector<std::string> gone;
    while (const dirent* entry = readdir(folder)) {
        if (IsLeftover(entry->d_name, head)) gone.push_back(entry->d_name);
    }
    closedir(folder);
    for (const std::string& name : gone) unlink((directory + "/" + name).c_str());
}

bool IsDevNull(const struct stat& status) {
    struct stat null {};
    return S_ISCHR(status.st_mode) && stat("/dev/null", &null) == 0 && null.st_rdev == status.st_rdev;
}

std::string TemporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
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

bool IsDiscardTarget(const std::string& target) {
    struct stat status {};
    return stat(target.c_str(), &status) == 0 && IsDevNull(status);
}

std::string CreateTemporaryFor(const std::string& directory, const std::string& target,
                               unsigned* newFileMode) {
    const std::string stem = StemOf(target);
    RemoveLeftovers(directory, stem);
    const std::string head = directory + "/" + stem + kTag + std::to_string(getpid()) + "-";
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = head;
        for (std::size_t i = 0; i < kRandomLetters; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        path += kSuffix;
        // Created as any new file is, so that its mode shows what the umask
        // makes of a new file; then at once its owner's alone: the work is
        // nobody else's to read until it takes the target's place and modes.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return {};
        struct stat status {};
        const bool ok = fstat(fd, &status) == 0 && fchmod(fd, 0600) == 0;
        const int reason = errno;
        close(fd);
        if (!ok) {
            unlink(path.c_str());
            errno = reason;
            return {};
        }
        if (newFileMode != nullptr) *newFileMode = status.st_mode & 0777;
        return path;
    }
    errno = EEXIST;
    return {};
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string* error) {
    Discard();
    name_ = target;
    stdout_ = target == "-";
    discard_ = false;
    existed_ = false;
    std::string directory;
    std::string base;
    bool newFile = false;
    if (stdout_) {
        name_ = "standard output";
        if (const auto refusal = TerminalRefusal(target)) {
            *error = *refusal;
            return false;
        }
        directory = TemporaryDirectory();
        base = "standard-output";
        final_.clear();
    } else {
        if (!FollowLinks(target, &final_, error)) return false;
        struct stat status {};
        if (stat(final_.c_str(), &status) == 0) {
            existed_ = true;
            if (IsDevNull(status)) {
                discard_ = true;
            } else if (!S_ISREG(status.st_mode)) {
                *error = "will not write " + target + ": it is " + KindOfFile(status.st_mode) +
                         ", not a regular file (-o - writes to standard output)";
                return false;
            }
            // The result takes the target's permissions but never its set-id
            // bits, which a file of new contents must not inherit.
            mode_ = status.st_mode & 0777;
        } else if (errno != ENOENT) {
            *error = "cannot write " + target + ": " + std::strerror(errno);
            return false;
        } else if (final_ != target) {
            *error = "cannot write " + target + ": a symbolic link to a missing file";
            return false;
        } else {
            newFile = true;
        }
        directory = discard_ ? TemporaryDirectory() : DirectoryOf(final_);
        base = discard_ ? "null-output" : BaseName(final_);
    }
    unsigned newFileMode = 0;
    work_ = CreateTemporaryFor(directory, base, &newFileMode);
    if (work_.empty()) {
        *error = "cannot write " + (stdout_ ? std::string("standard output") : target) + ": " +
                 (stdout_ || discard_ ? "cannot create a temporary file in " + directory + ": " : "") +
                 std::strerror(errno);
        return false;
    }
    if (newFile) mode_ = newFileMode;
    return true;
}

std::string OutputFile::InTermsOfTarget(std::string message) const {
    return Renamed(std::move(message), work_, name_);
}

bool OutputFile::Commit(std::string* error) {
    if (work_.empty()) {
        *error = "nothing was written";
        return false;
    }
    if (discard_) {
        Discard();
        return true;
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
    work_.clear();
    return true;
}

bool OutputFile::CommitPart(std::string* error) {
    if (stdout_ || discard_) return Commit(error);
    if (existed_) {
        Discard();
        *error = name_ + " was there before, so it was left as it was; the part done was not kept";
        return false;
    }
    if (work_.empty()) {
        *error = "nothing was written";
        return false;
    }
    // No replacing: a file that appeared at the target meanwhile stays.
    bool placed = chmod(work_.c_str(), mode_) == 0 &&
                  renameat2(AT_FDCWD, work_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0;
    // A file system without that rename gets the same through a new link.
    if (!placed && errno == EINVAL) placed = link(work_.c_str(), final_.c_str()) == 0;
    if (!placed) {
        const int reason = errno;
        Discard();
        *error = reason == EEXIST
                     ? name_ + " appeared meanwhile, so it was left as it was; the part done was not kept"
                     : "cannot put the output in place as " + name_ + ": " + std::strerror(reason);
        return false;
    }
    Discard();
    return true;
}

void OutputFile::Discard() {
    if (work_.empty()) return;
    unlink(work_.c_str());
    work_.clear();
}

}  // namespace wavhost
