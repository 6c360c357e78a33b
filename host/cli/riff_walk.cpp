#include "riff_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wavhost {
namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string IdText(const uint8_t* p) {
    std::string id(4, '?');
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) id[i] = char(p[i]);
    }
    return id;
}

class File {
public:
    explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // True when all count bytes were read at offset.
    bool ReadAt(uint64_t offset, void* destination, std::size_t count) const {
        auto* out = static_cast<uint8_t*>(destination);
        while (count > 0) {
            const ssize_t got = pread(fd_, out, count, off_t(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got, offset += uint64_t(got), count -= std::size_t(got);
        }
        return true;
    }

private:
    int fd_;
};

struct Walk {
    const File& file;
    std::size_t count = 0;
    bool limitReached = false;

    // Chunks whose headers lie inside [begin, end), end being where the
    // enclosing container, or the file, stops.
    void List(uint64_t begin, uint64_t end, int depth, std::vector<RiffChunk>& out) {
        uint64_t position = begin;
        while (position + 8 <= end) {
            if (count == kMaxChunks) {
                limitReached = true;
                return;
            }
            uint8_t header[12];
            if (!file.ReadAt(position, header, 8)) return;
            RiffChunk chunk;
            chunk.id = IdText(header);
            chunk.offset = position;
            chunk.size = U32(header + 4);
            const uint64_t bodyEnd = position + 8 + chunk.size;
            chunk.truncated = bodyEnd > end;
            const bool isList = chunk.id == "RIFF" || chunk.id == "LIST";
            if (isList && chunk.size >= 4 && position + 12 <= end &&
                file.ReadAt(position + 8, header + 8, 4)) {
                chunk.listType = IdText(header + 8);
                if (depth < kMaxDepth) List(position + 12, std::min(bodyEnd, end), depth + 1, chunk.children);
            }
            ++count;
            out.push_back(std::move(chunk));
            if (out.back().truncated) return;
            // Bodies of odd length are followed by a pad byte.
            position = bodyEnd + (out.back().size & 1);
        }
    }
};

const RiffChunk* LastChunk(const std::vector<RiffChunk>& chunks, const char* id) {
    const RiffChunk* last = nullptr;
    for (const RiffChunk& chunk : chunks) {
        if (chunk.id == id) last = &chunk;
        if (const RiffChunk* inner = LastChunk(chunk.children, id)) last = inner;
    }
    return last;
}

}  // namespace

std::optional<RiffFile> WalkRiff(const std::string& path, std::string* error) {
    File file(path);
    if (!file.IsOpen()) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(file.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + " is not a regular file";
        return std::nullopt;
    }
    RiffFile riff;
    riff.fileSize = uint64_t(info.st_size);
    uint8_t header[12];
    if (!file.ReadAt(0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0) {
        *error = path + " is not a RIFF file";
        return std::nullopt;
    }
    riff.riffSize = U32(header + 4);
    riff.form = IdText(header + 8);
    Walk walk{file};
    walk.List(0, riff.fileSize, 0, riff.chunks);
    riff.limitReached = walk.limitReached;
    return riff;
}

std::optional<WaveFormat> ReadWaveFormat(const std::string& path, const RiffFile& riff) {
    const RiffChunk* fmt = LastChunk(riff.chunks, "fmt ");
    if (fmt == nullptr || fmt->size < 4) return std::nullopt;
    File file(path);
    uint8_t body[24] = {};
    const std::size_t stored = std::min<std::size_t>(fmt->size, sizeof body);
    if (!file.IsOpen() || !file.ReadAt(fmt->offset + 8, body, stored)) return std::nullopt;
    WaveFormat format;
    format.tag = U16(body);
    format.channels = U16(body + 2);
    if (format.tag == 0xFFFE && stored >= 24) format.channelMask = U32(body + 20);
    return format;
}

std::optional<uint64_t> CountDataFrames(const std::string& path, const RiffFile& riff) {
    const RiffChunk* fmt = LastChunk(riff.chunks, "fmt ");
    const RiffChunk* data = LastChunk(riff.chunks, "data");
    if (fmt == nullptr || data == nullptr || fmt->size < 14) return std::nullopt;
    File file(path);
    uint8_t align[2];
    if (!file.IsOpen() || !file.ReadAt(fmt->offset + 8 + 12, align, 2) || U16(align) == 0) {
        return std::nullopt;
    }
    // A size field past the end of the file counts only the bytes present.
    const uint64_t present = riff.fileSize > data->offset + 8 ? riff.fileSize - data->offset - 8 : 0;
    return std::min<uint64_t>(data->size, present) / U16(align);
}

}  // namespace wavhost
