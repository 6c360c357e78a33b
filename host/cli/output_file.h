// A file a command writes. The work goes to a new temporary file beside the
// target, which replaces the target by a rename only once it is complete; so
// a failure leaves the target as it was and removes nothing but that
// temporary file. "-" means standard output, written from a temporary file
// once it is complete; /dev/null takes the work and keeps nothing. Other
// targets that are not regular files (devices, FIFOs, directories) are
// refused; a symbolic link is written through where the protected-symlink
// rule allows it (target_checks.h).
//
// Temporary files are named NAME~wavhost-PID-XXXXXX.tmp, beside the target
// (NAME its name, shortened to leave room in the longest name a folder
// takes) or in TMPDIR as standard-input~... and standard-output~...: seen by
// ls, and named for their writer, so that a file a killed run left behind
// is removed by the next run writing the same output once process PID is
// gone. The module's own copy during a trim is the work file's name with
// ~trim-N.tmp after it, and goes with it.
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
    // A file stood at the target when the work began.
    bool TargetExisted() const { return existed_; }

    // A message about the work file, with the output's name in its place.
    std::string InTermsOfTarget(std::string message) const;

    // Moves the finished work into place (or copies it to standard output,
    // which a Ctrl-C arriving meanwhile stops).
    bool Commit(std::string* error);
    // Keeps work that was stopped part-way: on standard output, or where no
    // file stood before it (nor came meanwhile). A file the user had is
    // never replaced by a part: the work is removed and false returned with
    // the reason in *error.
    bool CommitPart(std::string* error);
    // Removes the work now.
    void Discard();

private:
    std::string name_;
    std::string final_;  // the target, symbolic links followed
    std::string work_;
    unsigned mode_ = 0666;
    bool stdout_ = false;
    bool discard_ = false;  // /dev/null
    bool existed_ = false;
};

// True when target is /dev/null (by any name), which takes any number of
// outputs and keeps none.
bool IsDiscardTarget(const std::string& target);

// Creates a new empty temporary file, mode 0600, for the output named
// target in directory, in the naming scheme above; removes the leftovers of
// gone writers for the same name first. The path, or empty with errno set;
// *newFileMode, where given, gets the permission bits a new file takes here.
std::string CreateTemporaryFor(const std::string& directory, const std::string& target,
                               unsigned* newFileMode = nullptr);

// The directory a temporary file for path goes in, and the file's own name.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace wavhost
