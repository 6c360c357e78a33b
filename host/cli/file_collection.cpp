/*
 * Turns a command's arguments into one list of paths to work on, and counts the processors open to
 * the process. CollectFiles passes each folder to a single Walk, which recurses and appends to the
 * same FileCollection the plain arguments go into. That Walk serves the whole call, so its record
 * of visited folders spans the arguments: a folder given twice, or given beside its parent, is
 * read once. A folder that cannot be read leaves a message and the walk goes on.
 */
#include "file_collection.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

namespace wavhost {
namespace {

bool WaveName(const std::string& name) {
    static const char* const kEndings[] = {".wav", ".wave", ".bwf", ".rf64", ".bw64"};
    for (const char* ending : kEndings) {
        const std::size_t n = std::strlen(ending);
        // The strict comparison wants something before the ending: "a.WAV" (5 > 4) matches, a file
        // called just ".wav" does not.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, ending) == 0) return true;
    }
    return false;
}

class Walk {
public:
    explicit Walk(FileCollection& out) : out_(out) {}

    void Folder(const std::string& path, const struct stat& status) {
        // Device and inode name a folder whatever path reaches it.
        if (!visited_.insert({status.st_dev, status.st_ino}).second) return;
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            out_.errors.push_back("cannot read " + path + ": " + std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared first and saved before closedir can change it.
        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        const int readError = errno;
        closedir(dir);
        if (readError != 0) out_.errors.push_back("cannot read " + path + ": " + std::strerror(readError));
        std::sort(names.begin(), names.end());

        const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
        // Subfolders wait here until every file of this folder is listed; their status is kept for
        // the visited check.
        std::vector<std::pair<std::string, struct stat>> folders;
        for (const std::string& name : names) {
            const std::string child = prefix + name;
            struct stat entry {};
            // A link is judged by what it leads to; a dangling one by itself.
            if (stat(child.c_str(), &entry) != 0 && lstat(child.c_str(), &entry) != 0) continue;
            if (S_ISDIR(entry.st_mode)) {
                folders.emplace_back(child, entry);
            } else if (WaveName(name)) {
                out_.files.push_back(child);
            }
        }
        for (const auto& [child, entry] : folders) Folder(child, entry);
    }

private:
    FileCollection& out_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

FileCollection CollectFiles(const std::vector<std::string>& arguments, bool recursive) {
    FileCollection out;
    Walk walk(out);
    for (const std::string& argument : arguments) {
        struct stat status {};
        // A path that stat cannot reach stays an argument, as does "-", even where a folder has
        // that name.
        if (recursive && argument != "-" && stat(argument.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            walk.Folder(argument, status);
        } else {
            out.files.push_back(argument);
        }
    }
    // A walk that found nothing is no clean result: check and md5 would
    // otherwise report success over files they never read.
    if (out.files.empty()) out.errors.push_back("no WAVE file found (.wav, .wave, .bwf, .rf64, .bw64)");
    return out;
}

unsigned Processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    // hardware_concurrency may answer 0 when it does not know, hence the floor of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace wavhost
