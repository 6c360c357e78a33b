// A file a command writes. The work goes to a new temporary file beside the
// target, which replaces the target by a rename only once it is complete; so
// a failure leaves the target as it was and removes nothing but that
// temporary file. "-" means standard output, written from a temporary file
// once it is complete. Targets that are not regular files (devices, FIFOs,
// directories) are refused; a symbolic link is written through.
#pragma once

#include <string>

namespace wavhost {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target and creates the empty temporary file; false with the
    // reason in *error.
    bool Create(const std::string& target, std::string* error);

    // Where the work is written.
    const std::string& WorkPath() const { return work_; }
    // What messages call the output.
    const std::string& Name() const { return name_; }
    bool ToStandardOutput() const { return stdout_; }

    // A message about the work file, with the output's name in its place.
    std::string InTermsOfTarget(std::string message) const;

    // Moves the finished work into place (or copies it to standard output,
    // which a Ctrl-C arriving meanwhile stops).
    bool Commit(std::string* error);
    // Removes the work now.
    void Discard();

private:
    std::string name_;
    std::string final_;  // the target, symbolic links resolved
    std::string work_;
    unsigned mode_ = 0666;
    bool stdout_ = false;
};

// Copies the bytes of source over the file at destination; false with the
// reason in *error. Ctrl-C inside an InterruptScope stops it with a failure.
bool CopyFileBytes(const std::string& source, const std::string& destination, std::string* error);

// Creates a new empty file from a mkstemp pattern; false with errno set.
bool CreateTemporary(std::string& pattern);

// The directory a temporary file for path goes in, and the file's own name.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace wavhost
