// The open of a file for an in-place edit (meta --set, timecode --set).
// Readers in other programs hold the file against writing while they read;
// an edit waits a bounded time for their holds to pass rather than failing
// at once beside a busy reader, or waiting for ever beside one that never
// ends.
#pragma once

#include <functional>
#include <string>

#include "host_app/host.h"
#include "win32/kernel.h"

namespace wavhost {

// Seconds an edit waits for other programs' holds unless --wait says.
inline constexpr double kDefaultEditWaitSeconds = 5;

// Opens path for writing through file, trying again while another program
// holds it, for up to waitSeconds (Ctrl-C stops the wait). The module's
// result; on failure the complaint is made, naming the file as name, "busy"
// where the holds outlasted the wait.
int32_t OpenForEdit(host_app::ImportedFile& file, const std::string& path, const std::string& name,
                    double waitSeconds, const char* command);

// The same wait for a kernel handle open for reading and writing, for an
// edit the media library makes itself; INVALID_HANDLE_VALUE after the
// complaint.
HANDLE OpenHandleForEdit(const std::string& path, const std::string& name, double waitSeconds,
                         const char* command);

// Runs call on a kernel handle of the tool's own to path, beside the
// module's reader, for the media library's calls that read and write under
// one hold; kVfwIoError where path cannot be opened.
int32_t WithOwnHandle(const std::string& path, bool forWriting, const std::function<int32_t(HANDLE)>& call);

}  // namespace wavhost
