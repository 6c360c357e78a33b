/*
 * Computes the MD5 of a file's audio bytes, fetches the checksum stored in the file, and writes a
 * digest as text. Both lookups take chunk positions from an already walked RiffFile and the bytes
 * from path, so the two must belong to the same file. Comparing the digests is left to the caller.
 */
#include "audio_checksum.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interrupt.h"

namespace wavhost {
namespace {

// The first data chunk directly inside the RIFF chunk: the audio every
// reader plays.
const RiffChunk* AudioChunk(const RiffFile& riff) {
    // Searches only the direct children of the top-level chunks. The pointer returned leads into
    // riff and is good only while riff is unchanged.
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            if (chunk.id == "data") return &chunk;
        }
    }
    return nullptr;
}

// Closes the file on every way out of AudioMd5. Copying is barred because two copies would close
// the same handle twice.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~ReadOnlyFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

}  // namespace

std::optional<Md5> AudioMd5(const std::string& path, const RiffFile& riff, std::string* error) {
    const RiffChunk* data = AudioChunk(riff);
    if (data == nullptr) {
        *error = path + " has no data chunk";
        return std::nullopt;
    }
    ReadOnlyFile file(path);
    // The 8 bytes skipped are the chunk's id and size fields: a chunk at offset 36 has its body at
    // 44.
    if (file.get() == nullptr || fseeko(file.get(), off_t(data->offset + 8), SEEK_SET) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A size past the end of the file (a stream, a cut copy) counts the
    // bytes present.
    const uint64_t bodyAt = data->offset + 8;
    // With the body at 44, a stated size of 1000 and a file of 544 bytes, 500 are counted. The
    // comparison keeps the unsigned subtraction from wrapping when the body would start past the
    // end; 0 bytes then give the MD5 of empty input.
    uint64_t left = std::min(data->bodySize, riff.fileSize > bodyAt ? riff.fileSize - bodyAt : 0);
    md5_ctx context;
    md5_init(&context);
    std::vector<uint8_t> buffer(1 << 20);
    while (left > 0) {
        // Asked once per block of at most 1 MiB, so an interrupt takes effect soon even in a long
        // file.
        if (Interrupted()) {
            *error = "interrupted";
            return std::nullopt;
        }
        const std::size_t want = std::size_t(std::min<uint64_t>(left, buffer.size()));
        const std::size_t got = std::fread(buffer.data(), 1, want, file.get());
        // left never exceeds what the walk saw in the file, so a short read means a read error or
        // a file that has shrunk since.
        if (got != want) {
            *error = "cannot read " + path + ": " +
                     (std::ferror(file.get()) ? std::strerror(errno) : "the file ends early");
            return std::nullopt;
        }
        md5_update(&context, got, buffer.data());
        left -= got;
    }
    Md5 digest{};
    md5_digest(&context, digest.size(), digest.data());
    return digest;
}

std::optional<Md5> EmbeddedMd5(const std::string& path, const RiffFile& riff) {
    const RiffChunk* found = nullptr;
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            // Each match replaces the one before, so the last wins; chunks of another size or cut
            // short are passed over.
            if (chunk.id == kMd5ChunkId && chunk.size == 16 && !chunk.truncated) found = &chunk;
        }
    }
    if (found == nullptr) return std::nullopt;
    const auto body = ReadChunkBody(path, *found, 16);
    // The size is checked again because the copy below writes into a fixed array of 16 bytes.
    if (!body || body->size() != 16) return std::nullopt;
    Md5 digest{};
    std::copy(body->begin(), body->end(), digest.begin());
    return digest;
}

std::string Md5Text(const Md5& digest) {
    std::string text;
    char hex[3];
    for (const uint8_t byte : digest) {
        // The zero padding keeps two digits per byte, so 10 becomes 0a; hex has room for them and
        // the terminator.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

}  // namespace wavhost
