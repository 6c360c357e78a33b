// The files a command runs over: its FILE arguments, and with -r the WAVE
// files of every folder among them, walked in a stable order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavhost {

// A collection of this many files or more shows its progress.
inline constexpr uint64_t kCollectionBarFrom = 2;

struct FileCollection {
    std::vector<std::string> files;
    // One message a folder that could not be read (the walk goes on), and
    // one where no file was found at all.
    std::vector<std::string> errors;
};

// Each argument as it stands, or with recursive a folder replaced by the
// files below it whose names end in .wav, .wave, .bwf, .rf64 or .bw64 (in
// any case), in byte order of their names, each folder's files before its
// subfolders'. Links to folders are followed, but no folder is walked twice,
// so a link back up ends there. Without recursive a folder stays an
// argument, which the command refuses as it refuses any folder.
FileCollection CollectFiles(const std::vector<std::string>& arguments, bool recursive);

// The processors this process may run on (as nproc counts them): the
// default number of files handled at once.
unsigned Processors();

}  // namespace wavhost
