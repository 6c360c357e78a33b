#include "text_capture.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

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
    std::fclose(text);
    std::string captured(buffer, size);
    std::free(buffer);
    return captured;
}

unsigned Processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace wavhost
