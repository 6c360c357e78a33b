// What crafted files cost the media library and wavhost: time and parse
// steps of the metadata and time code calls at N and 4N top-level chunks
// and INFO items, wavhost info at N and 4N cue points with labels, and the
// peak memory of wavhost info and trim on a file whose iXML claims 1.3 GB
// of a sparse file. Growth is the figure that matters: 4N should cost about
// four times N.
//
//   edit_cost_bench [--dir DIR] [--n N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "corvex/time_code.h"
#include "win32/kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Writes the low byte first whatever the machine's byte order, as RIFF requires: 0x00010001
// becomes 01 00 01 00.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// id must hold at least four characters. The size field counts the body alone; an odd body is
// followed by a zero byte outside that count, so that the next chunk starts at an even offset.
void PutChunk(Bytes& b, const char* id, const Bytes& body) {
    b.insert(b.end(), id, id + 4);
    PutU32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}
Bytes Format() {
    Bytes f;
    // The first and last words each pack two 16-bit fields, low half first: format tag 1 (PCM)
    // with 1 channel, then a block of 1 byte with 8 bits per sample. The two 8000s are the frame
    // rate and the byte rate, equal at one byte a frame.
    for (uint32_t v : {0x00010001u, 8000u, 8000u, 0x00080001u}) PutU32(f, v);  // 8-bit mono at 8 kHz
    return f;
}
Bytes Wave(const Bytes& chunks) {
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size covers "WAVE" and the chunks but not the eight bytes of "RIFF" and the size
    // itself.
    PutU32(b, uint32_t(4 + chunks.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}
bool Store(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Each empty JUNK chunk is a bare 8-byte header, and all of them lie between the format and the
// data. The data is one second of silence, 0x80 being the midpoint of unsigned 8-bit samples.
Bytes JunkChunks(std::size_t n) {
    Bytes b;
    PutChunk(b, "fmt ", Format());
    for (std::size_t i = 0; i < n; ++i) PutChunk(b, "JUNK", {});
    PutChunk(b, "data", Bytes(8000, 0x80));
    return Wave(b);
}
Bytes InfoItems(std::size_t n) {
    Bytes list = {'I', 'N', 'F', 'O'};
    for (std::size_t i = 0; i < n; ++i) {
        // Three base-26 digits, lowest first: item 27 is "Xbba". The codes repeat after 17576
        // items, and as each starts with X, none is the "INAM" that the timed calls ask for.
        const char code[5] = {'X', char('a' + i % 26), char('a' + i / 26 % 26), char('a' + i / 676 % 26), 0};
        PutChunk(list, code, {'t', 0});
    }
    Bytes b;
    PutChunk(b, "fmt ", Format());
    PutChunk(b, "LIST", list);
    PutChunk(b, "data", Bytes(8000, 0x80));
    return Wave(b);
}
Bytes CueLabels(std::size_t n) {
    Bytes cue;
    PutU32(cue, uint32_t(n));
    Bytes adtl = {'a', 'd', 't', 'l'};
    for (uint32_t i = 0; i < n; ++i) {
        // One 24-byte cue point: id, position, the chunk id "data" in file order, chunk start,
        // block start and frame offset. The remainder keeps the offset within the 8000 frames of
        // data, so point 8001 is back at frame 0.
        for (uint32_t v : {i + 1, 0u, 0x61746164u, 0u, 0u, i % 8000}) PutU32(cue, v);
        Bytes label;
        // A label names its cue point by id, so this must equal the i + 1 written above.
        PutU32(label, i + 1);
        label.insert(label.end(), {'m', 0});
        PutChunk(adtl, "labl", label);
    }
    Bytes b;
    PutChunk(b, "fmt ", Format());
    PutChunk(b, "data", Bytes(8000, 0x80));
    PutChunk(b, "cue ", cue);
    PutChunk(b, "LIST", adtl);
    return Wave(b);
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string BinDir() {
    char self[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, std::size_t(n));
    return path.substr(0, path.rfind('/'));
}

HANDLE Open(const std::string& path) {
    // Widens byte by byte without decoding, so the path must be ASCII.
    const std::u16string wide(path.begin(), path.end());
    return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Puts the first character in the top byte: "INAM" gives 0x494E414D, the opposite order to the
// constant in GetTitle. The uint8_t casts keep a negative char from spreading its sign over the
// other bytes.
uint32_t Reversed(const char* code) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint8_t(code[3]);
}

void GetTitle(HANDLE h) {
    char text[16];
    uint32_t size = sizeof text;
    vfwGetMetaData(h, 0x4D414E49u, text, &size);  // "INAM" in memory order
}

// Seconds and peak resident kilobytes of a command run through the shell.
std::pair<double, long> RunMeasured(const std::string& command) {
    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves the output buffers copied from the parent
        // unflushed, which would otherwise print twice.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports this child and the descendants it waited for, so the peak of an earlier
    // command does not carry over. The peak is that of the largest process, not a sum.
    wait4(child, &status, 0, &usage);
    return {Seconds(t0), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    std::size_t n = 25000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        // Text that is not a number reads as 0 and is raised to 1.
        if (std::strcmp(argv[i], "--n") == 0) n = std::size_t(std::max(1, std::atoi(argv[i + 1])));
    }
    const std::string path = dir + "/edit_cost_bench.wav";
    // The quotes carry spaces through the shell; neither path may itself contain a single quote.
    const std::string tool = "'" + BinDir() + "/wavhost'";

    struct Call {
        const char* name;
        Bytes (*make)(std::size_t);
        std::function<void(HANDLE)> run;
    };
    const Call calls[] = {
        {"get an INFO item, JUNK chunks", JunkChunks, GetTitle},
        {"get the time code, JUNK chunks", JunkChunks,
         [](HANDLE h) {
             char s[5][256];
             int32_t k[4];
             vfwGetTimeCode(h, s[0], &k[0], &k[1], s[1], &k[2], &k[3], s[2], s[3], s[4]);
         }},
        {"get an INFO item, INFO items", InfoItems, GetTitle},
        {"set an INFO item, INFO items", InfoItems,
         [](HANDLE h) { vfwSetMetaData(h, Reversed("INAM"), "title", 5); }},
    };
    std::printf("%-34s %9s %10s %12s\n", "call", "items", "ms", "steps");
    for (const Call& call : calls) {
        for (std::size_t items : {n, 4 * n}) {
            // The file is written anew for each row, so that what the set call does to one does
            // not reach the next.
            if (!Store(path, call.make(items))) return 1;
            HANDLE file = Open(path);
            // The step counter is a running total, so the row prints its difference across the
            // call. Opening and closing the file stay outside the timing.
            const uint64_t steps = vfwParseSteps();
            const auto t0 = Clock::now();
            call.run(file);
            const double ms = Seconds(t0) * 1000;
            std::printf("%-34s %9zu %10.2f %12llu\n", call.name, items, ms,
                        static_cast<unsigned long long>(vfwParseSteps() - steps));
            CloseHandle(file);
        }
    }
    for (std::size_t items : {n, 4 * n}) {
        if (!Store(path, CueLabels(items))) return 1;
        // The time includes starting the shell and the tool, a fixed cost that pulls the ratio of
        // 4N to N below the true growth when N is small.
        const auto [seconds, kb] = RunMeasured(tool + " info '" + path + "' >/dev/null 2>&1");
        std::printf("%-34s %9zu %10.2f %9ld KB\n", "wavhost info, cue points", items, seconds * 1000, kb);
    }

    // An iXML claiming 1.3 GB after the data, as a hole in the file.
    Bytes head;
    PutChunk(head, "fmt ", Format());
    PutChunk(head, "data", Bytes(8000, 0x80));
    // Even, so the chunk needs no pad byte, and within the 32 bits of a chunk size.
    constexpr uint32_t kClaimed = 1300000000;
    head.insert(head.end(), {'i', 'X', 'M', 'L'});
    PutU32(head, kClaimed);
    Bytes sparse = Wave(head);
    // Wave counted only the bytes present, so the size is replaced to take in the claimed body:
    // 8052 - 8 + 1300000000 = 1300008044.
    const uint32_t riffSize = uint32_t(sparse.size() - 8 + kClaimed);
    std::memcpy(sparse.data() + 4, &riffSize, 4);
    // truncate lengthens the file to the claimed end without writing the body, which reads as
    // zeros.
    if (!Store(path, sparse) || truncate(path.c_str(), off_t(sparse.size()) + off_t(kClaimed)) != 0) return 1;
    const std::string out = dir + "/edit_cost_bench_out.wav";
    for (const auto& [name, command] :
         {std::pair{"wavhost info, 1.3 GB claimed iXML", tool + " info '" + path + "'"},
          std::pair{"wavhost trim, 1.3 GB claimed iXML",
                    tool + " trim '" + path + "' -o '" + out + "' --start 0 --frames 100"}}) {
        const auto [seconds, kb] = RunMeasured(command + " >/dev/null 2>&1");
        std::printf("%-34s %9s %10.2f %9ld KB\n", name, "", seconds * 1000, kb);
    }
    unlink(path.c_str());
    unlink(out.c_str());
    return 0;
}
