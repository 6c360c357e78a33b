/*
 * Collects what a print function writes in a memory stream and returns it as a string.
 */
#include "text_capture.h"

#include <cstdlib>

namespace wavhost {

std::string CaptureText(const std::function<bool(std::FILE*)>& print, bool* ok) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* text = open_memstream(&buffer, &size);
    if (text == nullptr) {
        *ok = print(stdout);
        return {};
    }
    *ok = print(text);
    // Closing completes buffer and size, so it precedes the copy.
    std::fclose(text);
    std::string captured(buffer, size);
    std::free(buffer);
    return captured;
}

}  // namespace wavhost
