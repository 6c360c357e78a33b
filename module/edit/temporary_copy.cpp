#include "edit/temporary_copy.h"

#include <string>

namespace wave_module {
namespace {

// Attempts at a free name for the copy before the trim gives up: names of
// copies that a killed trim left behind are skipped, not reused.
constexpr int kTemporaryNameAttempts = 100;

}  // namespace

TemporaryCopy::TemporaryCopy(LPCWSTR destination) {
    std::u16string base;
    for (LPCWSTR c = destination; *c != 0; ++c) base.push_back(*c);
    for (int n = 0; n < kTemporaryNameAttempts; ++n) {
        std::u16string name = base + u"~";
        for (const char digit : std::to_string(n)) name.push_back(char16_t(digit));
        name += u".tmp";
        HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            path_ = std::move(name);
            handle_.Adopt(file);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

TemporaryCopy::~TemporaryCopy() {
    handle_.Close();
    if (!path_.empty()) DeleteFileW(reinterpret_cast<LPCWSTR>(path_.c_str()));
}

bool TemporaryCopy::MoveTo(LPCWSTR destination) {
    handle_.Close();
    const auto from = reinterpret_cast<LPCWSTR>(path_.c_str());
    if (!MoveFileExW(from, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
    path_.clear();
    return true;
}

}  // namespace wave_module
