// A file named on the command line as the module will read it. The module
// reads a path with random access, so "-" (standard input) and FIFOs are
// first copied to a temporary file, removed again at the end.
#pragma once

#include <string>

namespace wavhost {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with the reason in *error: a missing file, a directory, a device.
    bool Resolve(const std::string& argument, std::string* error);

    // What the module opens.
    const std::string& Path() const { return path_; }
    // What messages call it.
    const std::string& Name() const { return name_; }
    bool Spooled() const { return !spool_.empty(); }
    // A message about the spool file, with the input's name in its place.
    std::string InTermsOfName(std::string message) const;

private:
    std::string path_;
    std::string name_;
    std::string spool_;
};

}  // namespace wavhost
