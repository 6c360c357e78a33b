/*
 * Generates the WAV inputs for the benchmarks by running sox and ffmpeg through the shell, and
 * reads their audio back into memory. The makers of uncompressed, many-channel and compressed
 * files leave a non-empty file from an earlier run in place, so a directory can be reused between
 * runs, and they describe the result in a BenchFile. Sizes in megabytes are first turned into a
 * duration, since sox is asked for seconds of noise. ReadDataChunk walks the RIFF chunks to the
 * audio, and both the byte counts of uncompressed files and the memory-read measurement rest on
 * it.
 */
#include "bench_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// True only for exit status 0. In a pipeline the redirection and the status belong to the last
// command, so the encoder check below gets grep's answer.
bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// An empty file counts as absent, so the makers generate it again.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The top byte is widened to unsigned before the shift, because a value of 128 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Offset and size of the data chunk among the direct children of RIFF WAVE.
bool FindData(FILE* fp, uint64_t& offset, uint64_t& size) {
    uint8_t h[12];
    if (std::fread(h, 1, 12, fp) != 12 || std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4))
        return false;
    // Chunks start after the 12 bytes of RIFF header. With a 16-byte fmt body the next chunk is
    // looked for at 12 + 8 + 16 = 36.
    uint64_t pos = 12;
    while (std::fseek(fp, long(pos), SEEK_SET) == 0 && std::fread(h, 1, 8, fp) == 8) {
        // This is the size the header claims; the file may hold fewer bytes, which ReadDataChunk
        // allows for.
        uint64_t body = Le32(h + 4);
        if (!std::memcmp(h, "data", 4)) {
            offset = pos + 8;
            size = body;
            return true;
        }
        // RIFF pads odd bodies to an even length without counting the pad byte: a body of 5
        // advances pos by 8 + 5 + 1 = 14.
        pos += 8 + body + (body & 1);
    }
    return false;
}

struct Layout {
    const char* name;
    int channels;
};
constexpr Layout kLayouts[] = {{"mono", 1}, {"stereo", 2}, {"5.1", 6}};

struct Stored {
    const char* name;
    Encoding encoding;
    const char* soxEncoding;
    int bits;
};
// soxEncoding and bits go into the sox command, and bits / 8 becomes bytesPerSample, so a row must
// agree with its Encoding.
constexpr Stored kStored[] = {
    {"u8", Encoding::U8, "unsigned-integer", 8},  {"s16", Encoding::S16, "signed-integer", 16},
    {"s24", Encoding::S24, "signed-integer", 24}, {"s32", Encoding::S32, "signed-integer", 32},
    {"f32", Encoding::F32, "floating-point", 32}, {"f64", Encoding::F64, "floating-point", 64},
};

constexpr int kRate = 48000;

}  // namespace

// On failure, entries already appended stay in out. A label in only that matches no combination
// leaves out unchanged and still returns true.
bool MakeUncompressedFiles(const std::string& dir, double megabytes, std::vector<BenchFile>& out,
                           const std::string& only) {
    if (!Run("mkdir -p '" + dir + "'")) return false;
    for (const Stored& s : kStored) {
        for (const Layout& l : kLayouts) {
            BenchFile f;
            f.label = std::string(s.name) + " " + l.name;
            if (!only.empty() && f.label != only) continue;
            f.path = dir + "/" + s.name + "-" + std::to_string(l.channels) + "ch-" +
                     std::to_string(int(megabytes)) + "MB.wav";
            f.bytesPerSample = s.bits / 8;
            f.encoding = s.encoding;
            // For 100 MB of s16 stereo this gives 1e8 / (48000 * 2 * 2), about 520.8 seconds.
            double seconds = megabytes * 1e6 / (double(kRate) * l.channels * f.bytesPerSample);
            if (!Exists(f.path) &&
                !Run("sox -R -n -r " + std::to_string(kRate) + " -c " + std::to_string(l.channels) + " -b " +
                     std::to_string(s.bits) + " -e " + s.soxEncoding + " '" + f.path + "' synth " +
                     std::to_string(seconds) + " whitenoise gain -3"))
                return false;
            // Counts the bytes really read from the data chunk, not the size its header claims, at
            // the price of loading the whole chunk once.
            f.bytes = ReadDataChunk(f.path).size();
            f.fileBytes = FileBytes(f.path);
            f.samples = f.bytes / f.bytesPerSample;
            out.push_back(f);
        }
    }
    return true;
}

// out is assigned once the file exists, even if its data chunk turns out empty and the result is
// false.
bool MakeManyChannelFile(const std::string& dir, double megabytes, int channels, BenchFile& out) {
    if (!Run("mkdir -p '" + dir + "'")) return false;
    BenchFile f;
    f.label = "s16 " + std::to_string(channels) + " channels";
    f.path =
        dir + "/s16-" + std::to_string(channels) + "ch-plain-" + std::to_string(int(megabytes)) + "MB.wav";
    f.bytesPerSample = 2;
    f.encoding = Encoding::S16;
    const double seconds = megabytes * 1e6 / (double(kRate) * channels * f.bytesPerSample);
    if (!Exists(f.path) &&
        !Run("sox -R -n -r " + std::to_string(kRate) + " -c " + std::to_string(channels) +
             " -b 16 -t wavpcm '" + f.path + "' synth " + std::to_string(seconds) + " whitenoise gain -3"))
        return false;
    f.bytes = ReadDataChunk(f.path).size();
    f.fileBytes = FileBytes(f.path);
    f.samples = f.bytes / f.bytesPerSample;
    out = f;
    return f.bytes > 0;
}

// Unlike the other makers this creates no directory, so dir must exist beforehand. The entries
// leave bytes, bytesPerSample and encoding at their defaults.
bool MakeCompressedFiles(const std::string& dir, double megabytes, std::vector<BenchFile>& out) {
    // The duration of 16-bit stereo at 44100 Hz: 100 MB gives about 566.9 seconds, which the 8 kHz
    // mono codec uses too.
    const double seconds = megabytes * 1e6 / (44100.0 * 2 * 2);
    struct Codec {
        const char* label;
        const char* name;
        std::string make;  // command writing $OUT for $SECONDS
        int channels;
        int rate;
    };
    const std::vector<Codec> codecs = {
        {"IMA ADPCM stereo", "ima", "sox -R -n -r 44100 -c 2 -e ima-adpcm", 2, 44100},
        {"MS ADPCM stereo", "msadpcm", "sox -R -n -r 44100 -c 2 -e ms-adpcm", 2, 44100},
        {"A-law stereo", "alaw", "sox -R -n -r 44100 -c 2 -e a-law", 2, 44100},
        {"mu-law stereo", "ulaw", "sox -R -n -r 44100 -c 2 -e u-law", 2, 44100},
        {"GSM 6.10 mono 8 kHz", "gsm", "sox -R -n -r 8000 -c 1 -e gsm-full-rate", 1, 8000},
    };
    for (const Codec& c : codecs) {
        // The long file must come first: part 0 appends the entry, and part 1 fills in shortPath
        // on that same entry through out.back().
        for (int part = 0; part < 2; ++part) {
            double length = part == 0 ? seconds : seconds / 100;
            std::string path =
                dir + "/" + c.name + (part ? "-short" : "") + "-" + std::to_string(int(megabytes)) + "MB.wav";
            if (!Exists(path) &&
                !Run(c.make + " '" + path + "' synth " + std::to_string(length) + " pinknoise gain -6"))
                return false;
            if (part == 0) {
                BenchFile f;
                f.label = c.label;
                f.path = path;
                f.compressed = true;
                // The warm host's cache is sized by the file, which the codec
                // path may read through as the other layouts do.
                f.fileBytes = FileBytes(path);
                // Computed from the duration, as compressed bytes don't give the count directly.
                // For 100 MB the GSM file has 566.893 * 8000, rounded to 4535147 samples.
                f.samples = uint64_t(std::llround(length * c.rate)) * c.channels;
                out.push_back(f);
            } else {
                out.back().shortPath = path;
            }
        }
    }
    // MP3 in WAV, where this ffmpeg has an MP3 encoder.
    if (Run("ffmpeg -hide_banner -encoders | grep -q libmp3lame")) {
        std::string src = dir + "/mp3-source.wav";
        std::string path = dir + "/mp3-" + std::to_string(int(megabytes)) + "MB.wav";
        std::string shortPath = dir + "/mp3-short-" + std::to_string(int(megabytes)) + "MB.wav";
        if (!Exists(path)) {
            // Both MP3 files are encoded from one PCM source, the short one cut by -t, so the
            // source can be removed only after the second encode.
            if (!Run("sox -R -n -r 44100 -c 2 -b 16 '" + src + "' synth " + std::to_string(seconds) +
                     " pinknoise gain -6") ||
                !Run("ffmpeg -nostdin -y -i '" + src + "' -c:a libmp3lame -b:a 192k -f wav '" + path + "'") ||
                !Run("ffmpeg -nostdin -y -i '" + src + "' -t " + std::to_string(seconds / 100) +
                     " -c:a libmp3lame -b:a 192k -f wav '" + shortPath + "'"))
                return false;
            ::unlink(src.c_str());
        }
        BenchFile f;
        f.label = "MP3 stereo 192 kb/s";
        f.path = path;
        f.shortPath = shortPath;
        f.compressed = true;
        f.fileBytes = FileBytes(path);
        f.samples = uint64_t(std::llround(seconds * 44100)) * 2;
        out.push_back(f);
    }
    return true;
}

// Empty when the file can't be opened or has no data chunk.
std::vector<uint8_t> ReadDataChunk(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return data;
    uint64_t offset = 0, size = 0;
    if (FindData(fp, offset, size) && std::fseek(fp, long(offset), SEEK_SET) == 0) {
        data.resize(size);
        // Shrinks the buffer to what was read, so a truncated file yields its real bytes and no
        // zero padding.
        data.resize(std::fread(data.data(), 1, size, fp));
    }
    std::fclose(fp);
    return data;
}

std::string MakeSparseWave(const std::string& dir, const std::string& name, uint64_t dataBytes) {
    std::string path = dir + "/" + name;
    // Canonical 44-byte header: PCM tag 1, 2 channels, 44100 Hz (0xAC44), 176400 bytes a second,
    // 4-byte frames, 16 bits. The zeros at offsets 4 and 40 are the RIFF and data sizes, filled in
    // below.
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                     ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                     2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    // Capped so that the RIFF size, 36 more than the data size, still fits its 32-bit field.
    uint32_t data32 = uint32_t(std::min<uint64_t>(dataBytes, 0xFFFFFFFFull - 36));
    put32(4, data32 + 36);
    put32(40, data32);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return path;
    if (::write(fd, h, sizeof h) != ssize_t(sizeof h) || ::ftruncate(fd, off_t(44 + data32)) != 0)
        std::fprintf(stderr, "wavbench: cannot write %s\n", path.c_str());
    ::close(fd);
    return path;
}

// Relies on sox concatenating several inputs into one output. The path is returned even if sox
// fails, and the name depends only on times, so a later call with the same times in dir writes the
// same file.
std::string MakeLongerCopy(const std::string& dir, const std::string& path, int times) {
    std::string out = dir + "/longer-" + std::to_string(times) + ".wav";
    std::string cmd = "sox -R";
    for (int i = 0; i < times; ++i) cmd += " '" + path + "'";
    Run(cmd + " '" + out + "'");
    return out;
}

bool MemoryReadFloor::Run() {
    __m128i acc = _mm_setzero_si128();
    // Whole 64-byte steps only: 1000 bytes are read as 960, and fewer than 64 give false.
    const std::size_t n = data_.size() / 64 * 64;
    for (std::size_t i = 0; i < n; i += 64) {
        // Unaligned loads, as the vector's storage isn't required to start on a 16-byte boundary.
        const auto* p = reinterpret_cast<const __m128i*>(data_.data() + i);
        acc =
            _mm_xor_si128(acc, _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                             _mm_xor_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3))));
    }
    // The volatile store makes the result observable, so the compiler can't drop the loads being
    // timed.
    sink_ = _mm_cvtsi128_si32(acc);
    return n > 0;
}

}  // namespace bench
