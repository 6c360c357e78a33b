// Standard output as the end of a pipe. A reader that goes away
// (wavhost decode x.wav -o - | head -c 100) ends the command quietly, as it
// ends any filter: no message, no temporary file, exit code 141.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace wavhost {

// Writes all of data to standard output; false with the reason in *error.
// A Ctrl-C that arrives while it waits for the reader stops it too.
bool WriteStandardOutput(const char* data, std::size_t size, std::string* error);

// True once a write to standard output found its reader gone.
bool ReaderGone();

// Flushes what the command has printed so far, keeping the reason of a
// failure for FinishStandardOutput.
void FlushStandardOutput();

// Flushes what the command printed; false when the reader went away. Any
// other failure to write standard output (a full disk behind a redirection)
// leaves its reason in *error, so that it is reported, never taken for
// success.
bool FinishStandardOutput(std::string* error);

// Why binary output to target would be refused: standard output that is a
// terminal, where it would only garble the screen.
std::optional<std::string> TerminalRefusal(const std::string& target);

}  // namespace wavhost
