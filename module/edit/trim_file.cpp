#include "edit/trim_file.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "win32/kernel.h"

namespace wave_module {
namespace {

using namespace wave_import;

inline constexpr uint32_t kTrimChunkFrames = 65536;
inline constexpr uint16_t kFormatTagExtensible = 0xFFFE;
inline constexpr uint32_t kPcmFormatSize = 16;
// "RIFF", its size, "WAVE", "fmt " and the fmt size, before the fmt body.
inline constexpr uint32_t kFormatBodyOffset = 20;
// The RIFF size field is 32 bits: an output whose bytes past its first 8 do
// not fit in it is written in the 64-bit form (RF64), whose "ds64" chunk,
// right after "WAVE", holds the sizes, and whose 32-bit size fields hold
// 0xFFFFFFFF.
inline constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFu;
inline constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// The "ds64" chunk: its header, then the RIFF size, the data size and the
// sample count (64-bit each) and an empty table.
inline constexpr uint32_t kDs64ChunkBytes = 8 + 28;
inline constexpr uint32_t kDs64RiffSizePosition = 20;

// Bytes of one stored frame, or 0 when the file cannot be copied frame by
// frame: compressed data, a zero width, or a stored block alignment that
// disagrees with the width the handler reads in (20-bit samples in 3-byte
// containers, say), where a copy in handler frames would cut through frames.
uint32_t CopyableFrameBytes(const WaveFileState& state) {
    const AudioHandler* handler = state.handler.get();
    if (handler == nullptr) return 0;
    if (handler->StoredType() == kSampleCompressed) return 0;
    if (handler->SequentialOnly()) return 0;
    const uint64_t frameBytes = uint64_t(handler->BytesPerSample()) * handler->SourceChannels();
    if (frameBytes == 0 || frameBytes != FormatU16(state, 12)) return 0;
    if (handler->DataOffset() < 0) return 0;
    return uint32_t(frameBytes);
}

// The fmt body written out: 16 bytes, or an extensible format's cbSize + 18,
// never more than the body the chunk index stored.
uint32_t OutputFormatSize(const WaveFileState& state) {
    if (FormatU16(state, 0) != kFormatTagExtensible) return kPcmFormatSize;
    uint32_t size = uint32_t(FormatU16(state, 16)) + 18;
    if (size > state.fmtSize) size = state.fmtSize;
    if (size > kSourceFormatCapacity) size = kSourceFormatCapacity;
    return size;
}

void PutU32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

// Closes the handle it holds when it goes out of scope, on every path.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (IsOpen()) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void Close() { Adopt(INVALID_HANDLE_VALUE); }
    void Adopt(HANDLE handle) {
        if (IsOpen()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

bool WriteAll(HANDLE file, const void* bytes, uint32_t count, uint32_t* written = nullptr) {
    DWORD done = 0;
    const BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
    if (written != nullptr) *written = ok ? done : (done <= count ? done : 0);
    return ok && done == count;
}

bool SeekTo(HANDLE file, int64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool WriteU32At(HANDLE file, int64_t position, uint32_t value) {
    uint8_t field[4];
    PutU32(field, value);
    return SeekTo(file, position) && WriteAll(file, field, 4);
}

// The RIFF size, data size and sample count of a 64-bit form.
bool WriteDs64Sizes(HANDLE file, uint64_t riffSize, uint64_t dataSize, uint64_t samples) {
    uint8_t fields[24];
    const uint64_t values[3] = {riffSize, dataSize, samples};
    for (int i = 0; i < 3; ++i) {
        PutU32(fields + 8 * i, uint32_t(values[i]));
        PutU32(fields + 8 * i + 4, uint32_t(values[i] >> 32));
    }
    return SeekTo(file, kDs64RiffSizePosition) && WriteAll(file, fields, sizeof fields);
}

// Attempts at a free name for the copy before the trim gives up: names of
// copies that a killed trim left behind are skipped, not reused.
inline constexpr int kTemporaryNameAttempts = 100;

// The copy is written to a file of its own beside the destination and moved
// over it only once its header describes it, so that a trim that is killed
// or fails at any moment leaves whatever file had the destination's name as
// it was. The copy is removed unless it was moved into place.
class TemporaryCopy {
public:
    // Creates "<destination>~N.tmp" for the lowest N whose name is free.
    explicit TemporaryCopy(LPCWSTR destination) {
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
    ~TemporaryCopy() {
        handle_.Close();
        if (!path_.empty()) DeleteFileW(reinterpret_cast<LPCWSTR>(path_.c_str()));
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    bool IsOpen() const { return handle_.IsOpen(); }
    HANDLE get() const { return handle_.get(); }

    // Closes the copy and moves it over the destination, on the disk before
    // this returns. On failure the copy is removed and the destination is
    // untouched.
    bool MoveTo(LPCWSTR destination) {
        handle_.Close();
        const auto from = reinterpret_cast<LPCWSTR>(path_.c_str());
        if (!MoveFileExW(from, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
        path_.clear();
        return true;
    }

private:
    std::u16string path_;
    OwnedHandle handle_{INVALID_HANDLE_VALUE};
};

}  // namespace

bool CanTrim(const WaveFileState& state) { return CopyableFrameBytes(state) != 0; }

int32_t TrimFile(const WaveFileState& state, const FileOpenRecord* source, const TrimRecord* trim) {
    // A host that trims without asking can-trim first is refused the same
    // way, before any file is touched.
    const uint32_t frameBytes = CopyableFrameBytes(state);
    if (frameBytes == 0) return resCannotTrim;

    const uint32_t formatSize = OutputFormatSize(state);
    // A RIFF chunk body starts at an even offset: an odd fmt body is padded.
    const uint32_t formatPad = formatSize & 1;

    // The frames the copy may deliver: those the data chunk holds from the
    // start frame on. Fewer than asked ends the copy early with resIoFailed.
    const int64_t totalFrames = state.handler->TotalFrames();
    uint64_t framesPresent = 0;
    if (totalFrames > int64_t(trim->startFrame))
        framesPresent = uint64_t(totalFrames) - trim->startFrame;
    uint64_t framesToCopy = trim->frameCount;
    if (framesToCopy > framesPresent) framesToCopy = framesPresent;
    // The form is chosen for the whole copy: one that passes the 32-bit
    // sizes is RF64 from its first byte, even if it is cancelled short.
    const uint64_t riffBytes = kFormatBodyOffset - 8 + formatSize + formatPad + 8 +
                               framesToCopy * frameBytes + 1;
    const bool form64 = riffBytes > kMaxRiffSize;
    const uint32_t formatBodyOffset = kFormatBodyOffset + (form64 ? kDs64ChunkBytes : 0);
    const uint32_t dataSizePosition = formatBodyOffset + formatSize + formatPad + 4;
    const uint32_t dataStart = dataSizePosition + 4;

    // Allocated before anything is opened, so that a failure leaves no file
    // behind. 65536 frames of at most 65535 bytes fit in 32 bits.
    const uint32_t bufferBytes = frameBytes * kTrimChunkFrames;
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferBytes]);
    if (buffer == nullptr) return resOutOfMemory;

    if (source == nullptr || source->filePath == nullptr) return resOpenFailed;
    OwnedHandle input(CreateFileW(reinterpret_cast<LPCWSTR>(source->filePath), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!input.IsOpen()) return resOpenFailed;

    if (trim->destinationPath == nullptr) return resIoFailed;
    const auto destinationPath = reinterpret_cast<LPCWSTR>(trim->destinationPath);
    TemporaryCopy output(destinationPath);
    if (!output.IsOpen()) return resIoFailed;

    // The header goes out in one write with both size fields 0; they are
    // patched once the audio bytes are known.
    uint8_t header[kFormatBodyOffset + kDs64ChunkBytes + kSourceFormatCapacity + 1 + 8] = {};
    std::memcpy(header, form64 ? "RF64" : "RIFF", 4);
    std::memcpy(header + 8, "WAVE", 4);
    if (form64) {
        PutU32(header + 4, kSizeInDs64);
        std::memcpy(header + 12, "ds64", 4);
        PutU32(header + 16, kDs64ChunkBytes - 8);
    }
    std::memcpy(header + formatBodyOffset - 8, "fmt ", 4);
    PutU32(header + formatBodyOffset - 4, formatSize);
    std::memcpy(header + formatBodyOffset, state.sourceFormat, formatSize);
    std::memcpy(header + dataSizePosition - 4, "data", 4);
    if (form64) PutU32(header + dataSizePosition, kSizeInDs64);
    if (!WriteAll(output.get(), header, dataStart)) return resIoFailed;

    int32_t result = resOk;
    uint64_t copiedBytes = 0;
    const int64_t sourcePosition =
        state.handler->DataOffset() + int64_t(trim->startFrame) * int64_t(frameBytes);
    if (!SeekTo(input.get(), sourcePosition)) result = resIoFailed;

    const bool reportProgress = trim->progressCallback != nullptr && trim->progressData != nullptr;
    uint64_t remaining = framesToCopy;
    while (result == resOk && remaining > 0) {
        const uint32_t request =
            remaining < kTrimChunkFrames ? uint32_t(remaining) * frameBytes : bufferBytes;
        DWORD bytesRead = 0;
        if (!ReadFile(input.get(), buffer.get(), request, &bytesRead, nullptr) ||
            bytesRead > request) {
            result = resIoFailed;
            break;
        }
        // Only whole frames are copied.
        const uint32_t wholeBytes = bytesRead - bytesRead % frameBytes;
        uint32_t written = 0;
        const bool wroteAll =
            wholeBytes == 0 || WriteAll(output.get(), buffer.get(), wholeBytes, &written);
        copiedBytes += written - written % frameBytes;
        remaining -= written / frameBytes;
        if (!wroteAll) {
            result = resIoFailed;
            break;
        }
        // A source that ends before the range ends the copy after this chunk.
        const bool sourceEnded = wholeBytes < request;
        if (sourceEnded) result = resIoFailed;
        if (wholeBytes != 0 && reportProgress &&
            trim->progressCallback(uint32_t(framesToCopy - remaining), trim->frameCount,
                                   trim->progressData) == 0) {
            break;
        }
    }
    if (result == resOk && remaining == 0 && framesToCopy < trim->frameCount) result = resIoFailed;

    // The header describes exactly the whole frames written, on every path.
    // The pad byte counts in the RIFF size only once it is in the file.
    const uint64_t audioEnd = dataStart + copiedBytes;
    uint32_t pad = 0;
    if ((audioEnd & 1) != 0) {
        const uint8_t zero = 0;
        if (SeekTo(output.get(), int64_t(audioEnd)) && WriteAll(output.get(), &zero, 1)) {
            pad = 1;
        } else {
            result = resIoFailed;
        }
    }
    if (form64) {
        if (!WriteDs64Sizes(output.get(), audioEnd + pad - 8, copiedBytes, copiedBytes / frameBytes))
            result = resIoFailed;
    } else {
        if (!WriteU32At(output.get(), dataSizePosition, uint32_t(copiedBytes))) result = resIoFailed;
        if (!WriteU32At(output.get(), 4, uint32_t(audioEnd + pad - 8))) result = resIoFailed;
    }
    // A finished or cancelled copy takes the destination's place; a failed
    // one is removed. Neither the source handle above nor the reader's
    // handles share delete access, so a destination that is the source
    // itself, under any name or hard link, cannot be replaced: the move
    // fails and the source survives.
    if (result == resOk && !output.MoveTo(destinationPath)) result = resIoFailed;
    return result;
}

}  // namespace wave_module
