// The start every reading command shares: the file named on the command
// line resolved, its header read by the tool, opened and described through
// the module, and the words for a file the module refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host_app/host.h"
#include "input_file.h"
#include "riff_walk.h"

namespace wavhost {

// "NAME is WHAT; the module refuses it: REASON", WHAT being what the file
// is in words (FileDescription), REASON the module's result in words.
std::string RefusalText(const std::string& name, const std::string& what, const std::string& reason);

class CommandInput {
public:
    // Resolves argument (spooling standard input) and reads the file's
    // chunks and format; false with the reason in *error.
    bool Resolve(const std::string& argument, std::string* error);
    // The same for command, saying why on stderr: the exit code to return
    // where it cannot be resolved, or nothing.
    std::optional<int> Resolve(const char* command, const std::string& argument);

    const std::string& Path() const { return file_.Path(); }
    const std::string& Name() const { return file_.Name(); }
    const InputFile& File() const { return file_; }
    // Absent where the file is no RIFF file the tool can walk.
    const std::optional<RiffFile>& Riff() const { return riff_; }
    const std::string& RiffError() const { return riffError_; }
    const std::optional<WaveFormat>& Format() const { return format_; }

    // The header's sizes where they disagree with the file, as warnings
    // of command on stderr.
    void WarnSizes(const char* command) const;
    // Opens the file through the module and describes its first stream;
    // false after saying on stderr why it cannot be opened or what the
    // module refuses.
    bool OpenDescribed(host_app::ImportedFile& file, const char* command) const;

private:
    InputFile file_;
    std::optional<RiffFile> riff_;
    std::string riffError_;
    std::optional<WaveFormat> format_;
};

}  // namespace wavhost
