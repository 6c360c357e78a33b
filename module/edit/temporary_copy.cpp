#include "edit/temporary_copy.h"

#include <cstddef>
#include <string>

namespace wave_module {
namespace {

// Attempts at a free name for the copy before the trim gives up: names that
// a running trim holds are skipped.
constexpr int kTemporaryNameAttempts = 100;
// The longest name of one folder entry, in bytes of the file system's UTF-8.
constexpr std::size_t kNameMaxBytes = 255;
// "~trim-99.tmp", the longest suffix of a copy's name.
constexpr std::size_t kSuffixBytes = 12;

// Bytes of the UTF-8 form of the code point that starts at text[i], and
// how many code units it takes.
std::size_t Utf8Bytes(const std::u16string& text, std::size_t i, std::size_t* units) {
    const char16_t c = text[i];
    *units = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    // A lone low surrogate of U+DC80..U+DCFF stands for one raw byte.
    if (c >= 0xDC80 && c <= 0xDCFF) return 1;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        *units = 2;
        return 4;
    }
    return 3;
}

// path with its last component cut, at a whole character, so that it and
// the suffix fit in one folder entry.
std::u16string RoomForSuffix(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"/\\");
    const std::size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    std::size_t bytes = 0;
    for (std::size_t i = start, units = 1; i < path.size(); i += units) {
        const std::size_t size = Utf8Bytes(path, i, &units);
        if (bytes + size + kSuffixBytes > kNameMaxBytes) return path.substr(0, i);
        bytes += size;
    }
    return path;
}

}  // namespace

TemporaryCopy::TemporaryCopy(LPCWSTR destination) {
    std::u16string base;
    for (LPCWSTR c = destination; *c != 0; ++c) base.push_back(*c);
    base = RoomForSuffix(base);
    for (int n = 0; n < kTemporaryNameAttempts; ++n) {
        std::u16string name = base + u"~trim-";
        for (const char digit : std::to_string(n)) name.push_back(char16_t(digit));
        name += u".tmp";
        const auto wide = reinterpret_cast<LPCWSTR>(name.c_str());
        // The copy is held unshared while it is written, so one that can be
        // deleted is a killed trim's.
        for (int attempt = 0; attempt < 2; ++attempt) {
            HANDLE file =
                CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                path_ = std::move(name);
                handle_.Adopt(file);
                return;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return;
            if (attempt == 0 && !DeleteFileW(wide)) break;
        }
    }
}

TemporaryCopy::~TemporaryCopy() {
    handle_.Close();
    if (!path_.empty()) DeleteFileW(reinterpret_cast<LPCWSTR>(path_.c_str()));
}

bool TemporaryCopy::MoveTo(LPCWSTR destination) {
    handle_.Close();
    const auto from = reinterpret_cast<LPCWSTR>(path_.c_str());
    if (!ReplaceFileW(destination, from, nullptr, 0, nullptr, nullptr)) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        // Nothing to replace: the copy becomes a new file, with a new file's
        // permissions once it has its name.
        if (!MoveFileExW(from, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
        SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);
    }
    path_.clear();
    return true;
}

}  // namespace wave_module
