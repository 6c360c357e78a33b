/*
 * Turns a file's bytes into a tree of chunk records, which the later queries search and read from.
 * WalkRiff checks the first 12 bytes, takes 64-bit sizes from a ds64 chunk if there is one, then
 * lets Walk::List recurse through the containers. The tree holds offsets and sizes but no bodies,
 * so ReadWaveFormat, CountDataFrames and ReadChunkBody open the path again and need the file
 * unchanged since the walk. FindChunk and SizeWarnings work on the tree alone. Where an id occurs
 * more than once, the last one in file order is used.
 */
#include "riff_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "little_endian.h"

namespace wavhost {
namespace {

// The tail every WAVE-family sub-format GUID shares after its 16-bit tag.
constexpr uint8_t kWaveGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Wave64 files begin with this GUID ("riff" and a tail of their own).
constexpr uint8_t kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                     0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
// An RF64 size field that defers to the ds64 chunk.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;

// A space is printable and stays, so "fmt " matches its four-character name, while 'f' 'm' 't'
// followed by a zero byte becomes "fmt?" and matches nothing.
std::string IdText(const uint8_t* p) {
    std::string id(4, '?');
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) id[i] = char(p[i]);
    }
    return id;
}

// Owns one read-only descriptor for the length of a call. It can't be copied, since two owners
// would close the same descriptor. A failed open leaves fd_ negative, which callers test with
// IsOpen before reading.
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
            // pread may return fewer bytes than asked, so the loop advances until count is used
            // up. A return of 0 is the end of the file and fails the whole read, leaving
            // destination partly filled.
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

// State shared by all levels of one recursive walk. The two 64-bit sizes must be set before List
// is called, because it applies them as it meets the chunks.
struct Walk {
    const File& file;
    // For RF64: the 64-bit size of the data chunk, from ds64.
    std::optional<uint64_t> dataSize64;
    std::optional<uint64_t> riffSize64;
    std::size_t count = 0;
    bool limitReached = false;

    // Chunks whose headers lie inside [begin, end), end being where the
    // enclosing container, or the file, stops.
    void List(uint64_t begin, uint64_t end, int depth, std::vector<RiffChunk>& out) {
        uint64_t position = begin;
        // Fewer than 8 bytes left can't hold a chunk header, so they end the walk of this
        // container without a record.
        while (position + 8 <= end) {
            if (count == kMaxChunks) {
                limitReached = true;
                return;
            }
            // The first 8 bytes take the id and size; the last 4 are filled only for a container,
            // with its list type.
            uint8_t header[12];
            if (!file.ReadAt(position, header, 8)) return;
            RiffChunk chunk;
            chunk.id = IdText(header);
            chunk.offset = position;
            chunk.size = LoadU32(header + 4);
            chunk.bodySize = chunk.size;
            const bool outer = chunk.id == "RF64" || chunk.id == "BW64";
            // The 64-bit size counts only where the 32-bit field is all ones; any other value in
            // the field stands, even in an RF64 file.
            if (chunk.size == kSizeInDs64 && chunk.id == "data" && dataSize64) chunk.bodySize = *dataSize64;
            if (chunk.size == kSizeInDs64 && outer && depth == 0 && riffSize64) chunk.bodySize = *riffSize64;
            const uint64_t bodyEnd = position + 8 + chunk.bodySize;
            // With end at 100, a chunk at 80 stating 20 bytes would end at 108, so it is
            // truncated; one stating 12 ends exactly at 100 and is not.
            chunk.truncated = bodyEnd > end;
            const bool isList = chunk.id == "RIFF" || chunk.id == "LIST" || (outer && depth == 0);
            // The list type is the first 4 bytes of the body, so a smaller body can't be a
            // container, and the children start 12 bytes after the chunk's own start.
            if (isList && chunk.size >= 4 && position + 12 <= end &&
                file.ReadAt(position + 8, header + 8, 4)) {
                chunk.listType = IdText(header + 8);
                // The smaller of the two ends keeps the children of a truncated container inside
                // the space that exists. A container at depth kMaxDepth is still listed with its
                // type, but not opened.
                if (depth < kMaxDepth) List(position + 12, std::min(bodyEnd, end), depth + 1, chunk.children);
            }
            ++count;
            out.push_back(std::move(chunk));
            // Past a truncated chunk there is no known place for a next header. The check comes
            // after the push, so the cut chunk and the children found in it are kept.
            if (out.back().truncated) return;
            // Bodies of odd length are followed by a pad byte.
            position = bodyEnd + (out.back().bodySize & 1);
        }
    }
};

// Searches depth first in file order and lets each later match replace the earlier one; a match
// inside a container wins over the container itself. The pointer leads into the given vectors and
// is good only while they live unchanged.
const RiffChunk* LastChunk(const std::vector<RiffChunk>& chunks, const char* id) {
    const RiffChunk* last = nullptr;
    for (const RiffChunk& chunk : chunks) {
        if (chunk.id == id) last = &chunk;
        if (const RiffChunk* inner = LastChunk(chunk.children, id)) last = inner;
    }
    return last;
}

}  // namespace

std::string ContainerKind(const std::string& path) {
    File file(path);
    // All 16 bytes are needed for the Wave64 GUID, so a shorter file gets the "too short" answer
    // whatever it starts with, and so does one that can't be opened.
    uint8_t head[16] = {};
    if (!file.IsOpen() || !file.ReadAt(0, head, sizeof head)) return "a file too short to be a WAVE file";
    const bool wave = std::memcmp(head + 8, "WAVE", 4) == 0;
    if (std::memcmp(head, "RIFF", 4) == 0)
        return wave ? "a RIFF WAVE file" : "a RIFF file of form '" + IdText(head + 8) + "'";
    if (std::memcmp(head, "RF64", 4) == 0) return "an RF64 file";
    if (std::memcmp(head, "BW64", 4) == 0) return "a BW64 file";
    if (std::memcmp(head, "RIFX", 4) == 0) return "a big-endian RIFX file";
    if (std::memcmp(head, kWave64Riff, 16) == 0) return "a Wave64 file";
    if (std::memcmp(head, "FORM", 4) == 0) return "an AIFF file";
    if (std::memcmp(head, "fLaC", 4) == 0) return "a FLAC file";
    if (std::memcmp(head, "OggS", 4) == 0) return "an Ogg file";
    // MPEG audio without an ID3 tag is known by its frame sync, eleven set bits: FF FB passes,
    // since FB & E0 is E0.
    if (std::memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0))
        return "an MPEG audio file";
    if (std::memcmp(head, "caff", 4) == 0) return "a CAF file";
    if (std::memcmp(head, ".snd", 4) == 0) return "a Sun AU file";
    return "not a RIFF file";
}

std::optional<RiffFile> WalkRiff(const std::string& path, std::string* error) {
    File file(path);
    if (!file.IsOpen()) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Asked of the open descriptor, so the size belongs to the same file that is read below.
    if (fstat(file.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + " is not a regular file";
        return std::nullopt;
    }
    RiffFile riff;
    riff.fileSize = uint64_t(info.st_size);
    uint8_t header[12];
    const bool read = file.ReadAt(0, header, sizeof header);
    const bool rf64 = read && (std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0);
    // The form is stored but not checked: a RIFF file that is not WAVE is walked too, and the
    // caller has to look at form.
    if (!read || (std::memcmp(header, "RIFF", 4) != 0 && !rf64)) {
        const std::string kind = ContainerKind(path);
        *error = path + " is " + kind + (kind == "not a RIFF file" ? "" : ", not RIFF");
        return std::nullopt;
    }
    riff.container = IdText(header);
    riff.riffSize = LoadU32(header + 4);
    // Starts as the 32-bit size and is replaced below only when that field defers to ds64.
    riff.riffSize64 = riff.riffSize;
    riff.form = IdText(header + 8);
    Walk walk{file, std::nullopt, std::nullopt};
    // An RF64 file keeps its 64-bit sizes in a "ds64" chunk right after the form.
    uint8_t ds64[36];
    // 36 bytes are the 8-byte chunk header and the 28 bytes of body required here; the RIFF size
    // is at body offset 0 and the data size at 8, hence 8 and 16 in the buffer.
    if (rf64 && file.ReadAt(12, ds64, sizeof ds64) && std::memcmp(ds64, "ds64", 4) == 0 &&
        LoadU32(ds64 + 4) >= 28) {
        if (riff.riffSize == kSizeInDs64) riff.riffSize64 = LoadU64(ds64 + 8);
        walk.riffSize64 = LoadU64(ds64 + 8);
        walk.dataSize64 = LoadU64(ds64 + 16);
    }
    // Starting at 0 rather than 12 makes the container itself the first top-level chunk, with the
    // others as its children; chunks after its end become its siblings.
    walk.List(0, riff.fileSize, 0, riff.chunks);
    riff.limitReached = walk.limitReached;
    return riff;
}

std::optional<WaveFormat> ReadWaveFormat(const std::string& path, const RiffFile& riff) {
    const RiffChunk* fmt = LastChunk(riff.chunks, "fmt ");
    if (fmt == nullptr || fmt->size < 4) return std::nullopt;
    File file(path);
    // Zeroed so that fields beyond a short body read as 0: a 14-byte body gives a block align but
    // bitsPerSample 0. A body the file cuts short fails the read instead.
    uint8_t body[40] = {};
    const std::size_t stored = std::min<std::size_t>(fmt->size, sizeof body);
    if (!file.IsOpen() || !file.ReadAt(fmt->offset + 8, body, stored)) return std::nullopt;
    WaveFormat format;
    format.bodySize = fmt->size;
    format.tag = LoadU16(body);
    format.channels = LoadU16(body + 2);
    format.sampleRate = LoadU32(body + 4);
    format.byteRate = LoadU32(body + 8);
    format.blockAlign = LoadU16(body + 12);
    format.bitsPerSample = LoadU16(body + 14);
    if (format.tag == 0xFFFE && stored >= 40) {
        format.extensible = true;
        format.validBits = LoadU16(body + 18);
        format.channelMask = LoadU32(body + 20);
        std::memcpy(format.subFormat, body + 24, 16);
        // The GUID's first two bytes are the tag and the other 14 the family's tail, so 01 00
        // followed by that tail gives subTag 1.
        if (std::memcmp(body + 26, kWaveGuidTail, sizeof kWaveGuidTail) == 0)
            format.subTag = LoadU16(body + 24);
    } else if (format.tag == 0xFFFE && stored >= 24) {
        // Long enough for the mask but not for the GUID: extensible stays false, so EffectiveTag
        // returns 0xFFFE itself.
        format.channelMask = LoadU32(body + 20);
    }
    return format;
}

std::optional<uint64_t> CountDataFrames(const std::string& path, const RiffFile& riff) {
    const RiffChunk* fmt = LastChunk(riff.chunks, "fmt ");
    const RiffChunk* data = LastChunk(riff.chunks, "data");
    // The block align sits at bytes 12 and 13 of the body, so 14 bytes are enough. It divides the
    // result, which is why 0 is turned away below.
    if (fmt == nullptr || data == nullptr || fmt->size < 14) return std::nullopt;
    File file(path);
    uint8_t align[2];
    if (!file.IsOpen() || !file.ReadAt(fmt->offset + 8 + 12, align, 2) || LoadU16(align) == 0) {
        return std::nullopt;
    }
    // A size field past the end of the file counts only the bytes present.
    const uint64_t present = riff.fileSize > data->offset + 8 ? riff.fileSize - data->offset - 8 : 0;
    // A data chunk at 36 stating 4294967295 bytes in a file of 1047 has 1003 present; with a block
    // align of 4 that is 250 frames, the 3 spare bytes dropped.
    return std::min<uint64_t>(data->bodySize, present) / LoadU16(align);
}

std::optional<std::vector<uint8_t>> ReadChunkBody(const std::string& path, const RiffChunk& chunk,
                                                  uint64_t limit) {
    File file(path);
    struct stat info {};
    if (!file.IsOpen() || fstat(file.Descriptor(), &info) != 0) return std::nullopt;
    const uint64_t bodyAt = chunk.offset + 8;
    const uint64_t present = uint64_t(info.st_size) > bodyAt ? uint64_t(info.st_size) - bodyAt : 0;
    // Sized by what the file holds and by limit as well as by the stated size, so a wild size
    // field can't cause a huge allocation. A body of no bytes gives an empty vector, not null.
    std::vector<uint8_t> body(std::size_t(std::min({chunk.bodySize, present, limit})));
    if (!body.empty() && !file.ReadAt(bodyAt, body.data(), body.size())) return std::nullopt;
    return body;
}

const RiffChunk* FindChunk(const RiffFile& file, const char* id) { return LastChunk(file.chunks, id); }

std::string GuidText(const uint8_t g[16]) {
    char text[40];
    // The first three groups are little-endian numbers and print with their bytes reversed; the
    // last eight bytes print in stored order.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", LoadU32(g),
                  LoadU16(g + 4), LoadU16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

std::vector<std::string> SizeWarnings(const RiffFile& riff) {
    std::vector<std::string> warnings;
    // The size field leaves out its own 8-byte header: 100 states a file of 108 bytes. In 64 bits
    // the sum for a field of all ones does not wrap to a small number.
    const uint64_t stated = riff.riffSize64 + 8;
    if (stated > riff.fileSize) {
        warnings.push_back("the " + riff.container + " header states " + std::to_string(stated) +
                           " bytes, the file holds " + std::to_string(riff.fileSize) + ": it is cut short");
    } else if (stated < riff.fileSize) {
        warnings.push_back(std::to_string(riff.fileSize - stated) + " bytes follow the " + riff.container +
                           " chunk, which ends at byte " + std::to_string(stated));
    }
    if (const RiffChunk* data = FindChunk(riff, "data")) {
        const uint64_t end = data->offset + 8 + data->bodySize;
        if (end > riff.fileSize) {
            const uint64_t present = riff.fileSize > data->offset + 8 ? riff.fileSize - data->offset - 8 : 0;
            warnings.push_back("the data chunk states " + std::to_string(data->bodySize) +
                               " bytes, the file holds " + std::to_string(present) + " of them");
        }
    }
    return warnings;
}

}  // namespace wavhost
