// The conformance findings of a WAVE file: where its header, chunks and
// metadata depart from what readers expect, each with a stable code, a
// severity and the peer readers known to be affected.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wavhost {

enum class Severity {
    kWarning,  // a reader may get the audio or the metadata wrong
    kError,    // a reader will get the audio wrong
};

struct Finding {
    Severity severity = Severity::kWarning;
    std::string code;     // stable, for scripts: "data-size-zero", ...
    std::string message;  // what is wrong, in the user's words
    // Readers measured to misread it (ffmpeg, sox, libsndfile); empty where
    // none of them does, or none was measured.
    std::vector<std::string> peers;
    bool repairable = false;  // wavhost repair mends it
};

struct Conformance {
    std::vector<Finding> findings;
    std::string error;  // the file could not be read at all
    bool HasErrors() const;
    bool Repairable() const;
};

// Every finding of the file at path. Reads the whole data chunk when the
// file embeds a checksum of it.
Conformance CheckConformance(const std::string& path);

const char* SeverityName(Severity severity);

// Where text stops being UTF-8 without control characters but tab and line
// ends (the text a reader can show as it is meant when no chunk names
// another code page); nullopt when it never does.
std::optional<std::size_t> InvalidTextAt(const std::string& text);

}  // namespace wavhost
