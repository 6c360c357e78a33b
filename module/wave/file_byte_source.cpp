/*
 * Serves sizes, reads and seeks on one file handle, turning both kernel and media library failures
 * into WindowsError. Read, Position and MoveTo share the handle's own file pointer, while ReadAt
 * passes its offset with the call.
 */
#include "wave/file_byte_source.h"

#include "corvex/media_io.h"

namespace wave_module {
namespace {

constexpr int32_t kSeekBegin = 0;
constexpr int32_t kSeekCurrent = 1;

// The media library reports its reads and seeks by Windows error number.
WindowsError LibraryError(int32_t status) { return WindowsError{static_cast<uint32_t>(status)}; }

}  // namespace

std::optional<uint64_t> FileByteSource::Length() {
    LARGE_INTEGER zero{};
    LARGE_INTEGER end{};
    // Measuring leaves the file pointer at the end, so Rewind or MoveTo must come before the next
    // sequential Read.
    if (!SetFilePointerEx(file_, zero, &end, FILE_END) || end.QuadPart < 0) return std::nullopt;
    return uint64_t(end.QuadPart);
}

WindowsError FileByteSource::Rewind() {
    // A successful seek to 0 returns 0, so the failure value 0xFFFFFFFF cannot be a real position
    // here.
    if (SetFilePointer(file_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return WindowsError{GetLastError()};
    }
    return WindowsError{ERROR_SUCCESS};
}

WindowsError FileByteSource::Read(void* destination, uint32_t count) {
    return LibraryError(MwRead(file_, destination, count));
}

WindowsError FileByteSource::Position(uint64_t* position) {
    return LibraryError(SetFilePointer64(file_, nullptr, position, kSeekCurrent));
}

WindowsError FileByteSource::MoveTo(uint64_t position) {
    // The distance is signed, so position must stay below 2^63.
    const int64_t distance = static_cast<int64_t>(position);
    return LibraryError(SetFilePointer64(file_, &distance, nullptr, kSeekBegin));
}

WindowsError FileByteSource::ReadAt(uint64_t position, void* destination, uint32_t count) const {
    return LibraryError(MwPRead(file_, destination, count, &position));
}

}  // namespace wave_module
