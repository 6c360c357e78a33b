// Whole-file figures for the module beside its peers and the floors, on the
// same files, in one run: import to planar floats with the host cache warm
// and with every cache cold, libsndfile's read of the same files under the
// same two conditions, a one-pass in-memory conversion and a direct
// sequential read of the file, compressed decoding against libsndfile and
// ffmpeg, get-info time on a small and a 4 GB file, and the peak memory of a
// whole-file import.
//
// Figures are printed as ratios, since absolute times vary between machines
// and runs; each time is the median of several runs.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/deinterleave.h"
#include "bench_files.h"
#include "host_app/host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames in one host request, and in one libsndfile read.
constexpr uint32_t kRequestFrames = 65536;

struct Options {
    double megabytes = 64;  // size of each uncompressed file
    int runs = 5;
    std::string dir = "build/bench-data";
    std::string only;       // run only the files whose label contains this
    bool large = true;      // the 4 GB get-info file
    bool concurrency = true;  // the disk's limit and several files at once
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The times of one measurement, one per run; any failed run makes the
// figure 0 (printed as n/a).
class Samples {
public:
    void Add(double seconds) {
        if (seconds < 0) failed_ = true;
        seconds_.push_back(seconds);
    }
    double Median() const { return failed_ ? 0 : ::Median(seconds_); }

private:
    std::vector<double> seconds_;
    bool failed_ = false;
};

// Seconds of one call of body, or -1 when it fails.
double TimeOnce(const std::function<bool()>& body) {
    const auto t0 = Clock::now();
    return body() ? Seconds(t0) : -1;
}

// Pages of the file that the system's page cache holds.
long ResidentPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st {};
    long resident = -1;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> in((size_t(st.st_size) + page - 1) / page);
            if (::mincore(map, size_t(st.st_size), in.data()) == 0) {
                resident = long(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
            }
            ::munmap(map, size_t(st.st_size));
        }
    }
    ::close(fd);
    return resident;
}

// Drops the file's pages from the system's page cache; says so when some
// stay, since every cold figure after that would be too good.
void EvictPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (const long left = ResidentPages(path); left > 0) {
        std::fprintf(stderr, "wavbench: %ld pages of %s stay in the page cache\n", left, path.c_str());
    }
}

void WarmPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// Imports the whole file through the selectors in host-sized requests.
bool ImportWhole(host_app::ImportedFile& file, std::vector<std::vector<float>>& out) {
    const int64_t total = file.Info().frameCount;
    for (int64_t pos = 0; pos < total; pos += kRequestFrames) {
        if (file.Import(pos, kRequestFrames, out) != wave_import::resOk) return false;
    }
    return total > 0;
}

bool OpenAndDescribe(host_app::ImportedFile& file, const std::string& path) {
    return file.Open(path) == wave_import::resOk && file.Describe() == wave_import::resOk;
}

// Room for the warm file's blocks and those of one cold read: the cache is
// full from the first cold read on, as in a host that has been running, so
// that each cold read evicts the blocks of the one before it (the least
// recently used) and its blocks take their memory.
std::size_t CacheBudget(const bench::BenchFile& f) { return std::size_t(f.fileBytes) * 2 + (4u << 20); }

// Every block in the host cache: one untimed pass fills it, and the timed
// passes must then find every block there.
class ModuleWarm {
public:
    ModuleWarm(host_app::Host& host, const host_app::ModuleLibrary& module, const bench::BenchFile& f)
        : host_(host), file_(host, module) {
        ready_ = OpenAndDescribe(file_, f.path) && ImportWhole(file_, out_);
    }
    double Once() {
        const uint64_t adds = host_.Stats().adds;
        const double t = ready_ ? TimeOnce([&] { return ImportWhole(file_, out_); }) : -1;
        return host_.Stats().adds == adds ? t : -1;
    }

private:
    host_app::Host& host_;
    host_app::ImportedFile file_;
    std::vector<std::vector<float>> out_;
    bool ready_ = false;
};

// A file the host has not read, so that none of its blocks is in the host
// cache (each open gets a new file id, the cache's first key), with its
// pages evicted from the page cache. Every block must be read from the file.
// The host is the one that the warm runs use, as a running host serves both.
double ModuleColdOnce(host_app::Host& host, const host_app::ModuleLibrary& module, const bench::BenchFile& f) {
    EvictPageCache(f.path);
    std::vector<std::vector<float>> out;
    const uint64_t adds = host.Stats().adds;
    const double t = TimeOnce([&] {
        host_app::ImportedFile file(host, module);
        return OpenAndDescribe(file, f.path) && ImportWhole(file, out);
    });
    // The handler's last block may reach past the end of the file, into a
    // block of zeros that is cached as well.
    const uint64_t blocks = (f.fileBytes + (1u << 20) - 1) >> 20;
    return host.Stats().adds - adds >= blocks ? t : -1;
}

// libsndfile's read to interleaved floats, then the module's own one-pass
// de-interleave into planar buffers, so that only the reading differs.
class SndfileReader {
public:
    explicit SndfileReader(const std::string& file) : path_(file), sf_(sf_open(path_.c_str(), SFM_READ, &info_)) {
        if (!sf_) return;
        interleaved_.resize(std::size_t(kRequestFrames) * info_.channels);
        planar_.assign(info_.channels, std::vector<float>(kRequestFrames));
        for (int c = 0; c < info_.channels; ++c) routes_.push_back({uint32_t(c), planar_[c].data()});
    }
    ~SndfileReader() {
        if (sf_) sf_close(sf_);
    }
    SndfileReader(const SndfileReader&) = delete;
    SndfileReader& operator=(const SndfileReader&) = delete;

    // The frames read, from the first. A format that cannot seek back is
    // opened again.
    sf_count_t ReadAll() {
        if (sf_ && sf_seek(sf_, 0, SEEK_SET) != 0) {
            sf_close(sf_);
            sf_ = sf_open(path_.c_str(), SFM_READ, &info_);
        }
        if (!sf_) return -1;
        sf_count_t total = 0, n;
        while ((n = sf_readf_float(sf_, interleaved_.data(), kRequestFrames)) > 0) {
            wave_module::Deinterleave(interleaved_.data(), uint32_t(info_.channels), uint32_t(n), routes_.data(),
                                      uint32_t(routes_.size()));
            total += n;
        }
        return total;
    }

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* sf_;
    std::vector<float> interleaved_;
    std::vector<std::vector<float>> planar_;
    std::vector<wave_module::ChannelRoute> routes_;
};

// The frames the module delivers for the file, which libsndfile must match.
int64_t ModuleFrames(const host_app::ModuleLibrary& module, const std::string& path) {
    host_app::Host host;
    host_app::ImportedFile file(host, module);
    return OpenAndDescribe(file, path) ? file.Info().frameCount : -1;
}

bool SameLength(const bench::BenchFile& f, sf_count_t got, int64_t frames) {
    // A compressed file's length is an estimate until it is decoded, and
    // decoders differ in the frames they drop at the ends.
    return f.compressed ? got > 0 && got >= frames * 9 / 10 : got == frames;
}

// With the file in the page cache; the reader stays open between runs, as
// the module's file does.
double SndfileWarmOnce(SndfileReader& reader, const bench::BenchFile& f, int64_t frames) {
    return TimeOnce([&] { return SameLength(f, reader.ReadAll(), frames); });
}

double SndfileColdOnce(const bench::BenchFile& f, int64_t frames) {
    EvictPageCache(f.path);
    return TimeOnce([&] {
        SndfileReader reader(f.path);
        return SameLength(f, reader.ReadAll(), frames);
    });
}

wave_module::SampleType TypeOf(bench::Encoding e) {
    switch (e) {
        case bench::Encoding::U8: return wave_module::kSampleUInt8;
        case bench::Encoding::S16: return wave_module::kSampleInt16;
        case bench::Encoding::S24: return wave_module::kSampleInt24;
        case bench::Encoding::S32: return wave_module::kSampleInt32;
        case bench::Encoding::F32: return wave_module::kSampleFloat32;
        case bench::Encoding::F64: return wave_module::kSampleFloat64;
    }
    return wave_module::kSampleInt16;
}

// One pass from all the stored samples, in memory, to interleaved floats,
// with the module's own conversion loops.
class FloorConvert {
public:
    explicit FloorConvert(const bench::BenchFile& f)
        : data_(bench::ReadDataChunk(f.path)), out_(data_.size() / f.bytesPerSample), type_(TypeOf(f.encoding)),
          width_(f.bytesPerSample) {}
    double Once() {
        constexpr std::size_t kStep = std::size_t(1) << 24;
        return TimeOnce([&] {
            for (std::size_t at = 0; at < out_.size(); at += kStep) {
                const auto count = uint32_t(std::min(kStep, out_.size() - at));
                wave_module::ConvertSamples(type_, data_.data() + at * width_, out_.data() + at, count);
            }
            return !out_.empty();
        });
    }

private:
    std::vector<uint8_t> data_;
    std::vector<float> out_;
    wave_module::SampleType type_;
    std::size_t width_;
};

// A direct (unbuffered) sequential read of the whole file in 1 MiB blocks
// into one buffer, the file's pages evicted first. A direct transfer pins
// every page of its buffer, and on some machines pinning one huge page
// instead of 256 small ones triples the rate; the floor is measured with
// both kinds, and the host's block buffers lie in huge pages where the
// system gives them.
class FloorDirectRead {
public:
    explicit FloorDirectRead(bool hugePage) {
        mapped_ = ::mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped_ == MAP_FAILED) {
            mapped_ = nullptr;
            return;
        }
        buffer_ = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mapped_) + kHugePage - 1) &
                                          ~uintptr_t(kHugePage - 1));
        (void)::madvise(buffer_, kHugePage, hugePage ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        std::memset(buffer_, 0, kBlock);
    }
    ~FloorDirectRead() {
        if (mapped_) ::munmap(mapped_, 2 * kHugePage);
    }
    FloorDirectRead(const FloorDirectRead&) = delete;
    FloorDirectRead& operator=(const FloorDirectRead&) = delete;

    double Once(const std::string& path) {
        EvictPageCache(path);
        return TimeOnce([&] {
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
            if (fd < 0) fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0 || buffer_ == nullptr) return false;
            while (::read(fd, buffer_, kBlock) > 0) {
            }
            ::close(fd);
            return true;
        });
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    static constexpr std::size_t kHugePage = 2 << 20;
    void* mapped_ = nullptr;
    void* buffer_ = nullptr;
};

// The disk's limit: inFlight direct transfers of 1 MiB at a time, each into
// a buffer of its own, over the whole file (transfer t reads blocks t,
// t + inFlight, ...), the file's pages evicted first. The buffers lie in
// huge pages or in ordinary 4 KiB pages, as a host's block buffers may.
class FloorInFlight {
public:
    // bounce: each transfer lands in a huge page of its own and is then
    // copied into the 4 KiB-page buffer, as a staging read would do it.
    FloorInFlight(bool hugePages, int inFlight, bool bounce = false) : inFlight_(inFlight), bounce_(bounce) {
        mapped_ = ::mmap(nullptr, Span(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped_ == MAP_FAILED) {
            mapped_ = nullptr;
            return;
        }
        base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mapped_) + kHugePage - 1) &
                                           ~uintptr_t(kHugePage - 1));
        (void)::madvise(base_, std::size_t(inFlight) * kHugePage, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        for (int t = 0; t < inFlight; ++t) std::memset(Buffer(t), 0, kBlock);
        if (bounce) {
            bounceMapped_ = ::mmap(nullptr, Span(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (bounceMapped_ == MAP_FAILED) {
                bounceMapped_ = nullptr;
                base_ = nullptr;
                return;
            }
            bounceBase_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(bounceMapped_) + kHugePage - 1) &
                                                     ~uintptr_t(kHugePage - 1));
            (void)::madvise(bounceBase_, std::size_t(inFlight) * kHugePage, MADV_HUGEPAGE);
            for (int t = 0; t < inFlight; ++t) std::memset(bounceBase_ + std::size_t(t) * kHugePage, 0, kBlock);
        }
    }
    ~FloorInFlight() {
        if (mapped_) ::munmap(mapped_, Span());
        if (bounceMapped_) ::munmap(bounceMapped_, Span());
    }
    FloorInFlight(const FloorInFlight&) = delete;
    FloorInFlight& operator=(const FloorInFlight&) = delete;

    double Once(const std::string& path) const {
        EvictPageCache(path);
        return TimeOnce([&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
            if (fd < 0 || base_ == nullptr) return false;
            std::atomic<bool> ok{true};
            std::vector<std::thread> transfers;
            for (int t = 0; t < inFlight_; ++t) {
                transfers.emplace_back([&, t] {
                    for (off_t at = off_t(t) * kBlock;; at += off_t(inFlight_) * kBlock) {
                        uint8_t* landing = bounce_ ? bounceBase_ + std::size_t(t) * kHugePage : Buffer(t);
                        const ssize_t got = ::pread(fd, landing, kBlock, at);
                        if (got < 0) ok = false;
                        if (bounce_ && got > 0) std::memcpy(Buffer(t), landing, std::size_t(got));
                        if (got < ssize_t(kBlock)) return;
                    }
                });
            }
            for (std::thread& t : transfers) t.join();
            ::close(fd);
            return ok.load();
        });
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    static constexpr std::size_t kHugePage = 2 << 20;
    std::size_t Span() const { return std::size_t(inFlight_ + 1) * kHugePage; }
    uint8_t* Buffer(int t) const { return base_ + std::size_t(t) * kHugePage; }
    int inFlight_;
    bool bounce_;
    void* mapped_ = nullptr;
    uint8_t* base_ = nullptr;
    void* bounceMapped_ = nullptr;
    uint8_t* bounceBase_ = nullptr;
};

// count files imported at once, each whole, by a thread of its own through
// one host, every file's pages evicted first and none of its blocks cached.
double ModuleColdManyOnce(host_app::Host& host, const host_app::ModuleLibrary& module,
                          const std::vector<std::string>& paths, uint64_t fileBytes) {
    for (const std::string& path : paths) EvictPageCache(path);
    const uint64_t adds = host.Stats().adds;
    std::atomic<bool> ok{true};
    const double t = TimeOnce([&] {
        std::vector<std::thread> imports;
        for (const std::string& path : paths) {
            imports.emplace_back([&, path] {
                std::vector<std::vector<float>> out;
                host_app::ImportedFile file(host, module);
                if (!OpenAndDescribe(file, path) || !ImportWhole(file, out)) ok = false;
            });
        }
        for (std::thread& i : imports) i.join();
        return ok.load();
    });
    const uint64_t blocks = ((fileBytes + (1u << 20) - 1) >> 20) * paths.size();
    return host.Stats().adds - adds >= blocks ? t : -1;
}

// ffmpeg's decode of the warm file, to nothing. Its start-up is taken out by
// the same command on the same file read kLoops + 1 times over
// (-stream_loop): the two differ by kLoops decodes of the file.
constexpr int kFfmpegLoops = 4;

double FfmpegOnce(const bench::BenchFile& f, int loops) {
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -stream_loop " + std::to_string(loops) + " -i '" +
                            f.path + "' -f null - >/dev/null 2>&1";
    return TimeOnce([&] { return std::system(cmd.c_str()) == 0; });
}

double FfmpegDecodeSeconds(double once, double repeated) {
    if (once <= 0 || repeated <= once) return 0;
    return (repeated - once) / kFfmpegLoops;
}

double GetInfoSeconds(const host_app::ModuleLibrary& module, const std::string& path, int runs) {
    host_app::Host host;
    std::vector<double> seconds;
    for (int i = 0; i < runs * 20; ++i) {
        host_app::ImportedFile file(host, module);
        if (file.Open(path) != wave_import::resOk) return 0;
        const auto t0 = Clock::now();
        const int32_t r = file.Describe();
        seconds.push_back(Seconds(t0));
        if (r != wave_import::resOk) return 0;
    }
    return Median(seconds);
}

long StatusKiB(const char* field) {
    FILE* fp = std::fopen("/proc/self/status", "r");
    if (!fp) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, fp)) {
        if (std::strncmp(line, field, length) == 0) value = std::atol(line + length);
    }
    std::fclose(fp);
    return value;
}

struct MemoryFigures {
    long beforeKiB = -1;  // resident once the file is open and described
    long peakKiB = -1;    // peak resident through the whole import
};

// Resident memory of a child process that imports the whole file with a
// cache budget of budgetBytes.
MemoryFigures ImportMemory(const host_app::ModuleLibrary& module, const std::string& path,
                           std::size_t budgetBytes) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        MemoryFigures m;
        host_app::Host host(budgetBytes);
        host_app::ImportedFile file(host, module);
        std::vector<std::vector<float>> out;
        bool ok = OpenAndDescribe(file, path);
        m.beforeKiB = StatusKiB("VmRSS:");
        ok = ok && ImportWhole(file, out);
        m.peakKiB = StatusKiB("VmHWM:");
        ok = ok && ::write(pipeFds[1], &m, sizeof m) == ssize_t(sizeof m);
        _exit(ok ? 0 : 1);
    }
    ::close(pipeFds[1]);
    MemoryFigures m;
    if (pid < 0 || ::read(pipeFds[0], &m, sizeof m) != ssize_t(sizeof m)) m = {};
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return m;
}

// ours and theirs are times; the figure is theirs / ours, the module's rate
// as a multiple of theirs. A figure below the target is marked.
void PrintRatio(const char* what, double ours, double theirs, double target) {
    if (ours <= 0 || theirs <= 0) {
        std::printf("  %-30s    n/a\n", what);
        return;
    }
    const double ratio = theirs / ours;
    std::printf("  %-30s %6.2fx", what, ratio);
    if (target > 0) std::printf("   target %.2fx%s", target, ratio < target ? "   BELOW" : "");
    std::printf("\n");
}

// The targets of the warm import (against libsndfile's warm read) and of
// the compressed decodes (against ffmpeg), one row each, collected as the
// files are measured and printed together at the end.
class TargetTable {
public:
    void Add(const std::string& what, double ours, double theirs, double target) {
        rows_.push_back({what, ours > 0 && theirs > 0 ? theirs / ours : 0.0, target});
    }
    void Print() const {
        if (rows_.empty()) return;
        std::printf("\ntargets (each the module's rate as a multiple of the other's)\n");
        std::printf("  %-38s %10s %8s %8s  %s\n", "", "before", "now", "target", "");
        for (const Row& r : rows_) {
            std::printf("  %-38s %10s ", r.what.c_str(), Before(r.what));
            if (r.ratio > 0) {
                // A third decimal where two would round a miss up to the target.
                const bool close = r.ratio < r.target && r.ratio >= r.target - 0.005;
                std::printf(close ? "%7.3fx %7.2fx  %s\n" : "%7.2fx %7.2fx  %s\n", r.ratio, r.target,
                            r.ratio >= r.target ? "met" : "MISSED");
            } else {
                std::printf("%8s %7.2fx  n/a\n", "n/a", r.target);
            }
        }
    }

private:
    struct Row {
        std::string what;
        double ratio;
        double target;
    };
    // The figures measured before stored floats were de-interleaved from any
    // byte address of the cached block and its bytes prefetched; "-" where
    // none was taken.
    static const char* Before(const std::string& what) {
        static const struct {
            const char* prefix;
            const char* figure;
        } kBefore[] = {
            {"warm f32 mono", "0.81x"},   {"warm f32 stereo", "0.91x"}, {"warm f32 5.1", "0.95x"},
            {"warm u8", "3.07-3.58x"},    {"warm s16", "3.07-3.58x"},   {"warm s24", "3.07-3.58x"},
            {"warm s32", "3.07-3.58x"},   {"A-law", "2.00x"},           {"GSM", "0.69x"},
            {"MP3", "0.69x"},
        };
        for (const auto& b : kBefore) {
            if (what.rfind(b.prefix, 0) == 0) return b.figure;
        }
        return "-";
    }
    std::vector<Row> rows_;
};

TargetTable& Targets() {
    static TargetTable table;
    return table;
}

// The warm target: 2x for 24-bit and float 5.1, 3x for every other layout.
double WarmTarget(const bench::BenchFile& f) {
    const bool wide = f.label.find("5.1") != std::string::npos;
    return wide && (f.encoding == bench::Encoding::S24 || f.encoding == bench::Encoding::F32) ? 2.0 : 3.0;
}

// The decode target against ffmpeg, by codec.
double FfmpegTarget(const bench::BenchFile& f) {
    const auto has = [&](const char* text) { return f.label.find(text) != std::string::npos; };
    if (has("IMA")) return 3.0;
    if (has("MS ADPCM")) return 1.2;
    if (has("A-law") || has("mu-law")) return 2.0;
    return 1.0;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--no-large") {
            o.large = false;
        } else if (a == "--no-concurrency") {
            o.concurrency = false;
        } else if (a == "--mb" && (v = next())) {
            o.megabytes = std::atof(v);
        } else if (a == "--runs" && (v = next())) {
            o.runs = std::max(1, std::atoi(v));
        } else if (a == "--dir" && (v = next())) {
            o.dir = v;
        } else if (a == "--only" && (v = next())) {
            o.only = v;
        } else {
            return false;
        }
    }
    return o.megabytes >= 1;
}

// The disk's limit at 1, 2, 4 and 8 transfers in flight into each kind of
// buffer, and 1, 2, 4 and 8 copies of the 16-bit stereo file imported at
// once by each kind of host, all as multiples of one transfer in flight into
// 4 KiB pages.
void PrintConcurrency(const host_app::ModuleLibrary& module, const std::vector<bench::BenchFile>& files,
                      const Options& opt) {
    const auto it = std::find_if(files.begin(), files.end(), [](const bench::BenchFile& f) { return f.label == "s16 stereo"; });
    if (it == files.end()) return;
    const bench::BenchFile& f = *it;
    constexpr int kDepths[] = {1, 2, 4, 8};
    std::vector<std::string> copies{f.path};
    for (int i = 1; i < 8; ++i) {
        const std::string copy = opt.dir + "/s16-stereo-copy" + std::to_string(i) + ".wav";
        std::error_code error;
        if (!std::filesystem::exists(copy, error) || std::filesystem::file_size(copy, error) != f.fileBytes) {
            std::filesystem::copy_file(f.path, copy, std::filesystem::copy_options::overwrite_existing, error);
        }
        if (error) return;
        copies.push_back(copy);
    }
    std::printf("\ncold reads of %s at once, as multiples of one transfer into 4 KiB pages\n", f.label.c_str());
    std::printf("  %-34s %12s %12s %12s\n", "", "4 KiB pages", "huge pages", "4 KiB, staged");
    double base = 0;
    for (int depth : kDepths) {
        const FloorInFlight small(false, depth), huge(true, depth), staged(false, depth, true);
        Samples s, h, b;
        for (int run = 0; run < opt.runs; ++run) {
            s.Add(small.Once(f.path));
            h.Add(huge.Once(f.path));
            b.Add(staged.Once(f.path));
        }
        if (depth == 1) base = s.Median();
        const auto ratio = [&](double t) { return t > 0 && base > 0 ? base / t : 0.0; };
        const auto rate = [&](double t) { return t > 0 ? f.fileBytes / t / 1e6 : 0.0; };
        std::printf("  disk, %d in flight (one file)      %11.2fx %11.2fx %11.2fx   (%.0f / %.0f / %.0f MB/s)\n",
                    depth, ratio(s.Median()), ratio(h.Median()), ratio(b.Median()), rate(s.Median()),
                    rate(h.Median()), rate(b.Median()));
    }
    for (int count : kDepths) {
        const std::vector<std::string> paths(copies.begin(), copies.begin() + count);
        const std::size_t budget = CacheBudget(f) * count;
        // Only the latest host serves the module: one kind after the other,
        // each after an untimed run that maps its pool.
        Samples s, h;
        for (const host_app::BlockPages pages : {host_app::BlockPages::Small, host_app::BlockPages::Huge}) {
            host_app::Host host(budget, pages);
            (void)ModuleColdManyOnce(host, module, paths, f.fileBytes);
            for (int run = 0; run < opt.runs; ++run) {
                (pages == host_app::BlockPages::Small ? s : h).Add(ModuleColdManyOnce(host, module, paths, f.fileBytes));
            }
        }
        // Per file, so that the figure compares with one file's transfers.
        const auto ratio = [&](double t) { return t > 0 && base > 0 ? base * count / t : 0.0; };
        std::printf("  module, %d file%s at once            %11.2fx %11.2fx   (%.0f / %.0f MB/s in all)\n", count,
                    count == 1 ? " " : "s", ratio(s.Median()), ratio(h.Median()),
                    s.Median() > 0 ? f.fileBytes * count / s.Median() / 1e6 : 0.0,
                    h.Median() > 0 ? f.fileBytes * count / h.Median() / 1e6 : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: wavbench [--mb SIZE] [--runs N] [--dir DIR] [--only TEXT] [--no-large]\n"
                     "                [--no-concurrency]\n"
                     "  SIZE  megabytes of each uncompressed test file (default 64, at least 1)\n"
                     "  N     runs per figure; each figure is their median (default 5)\n"
                     "  DIR   where the test files are written and kept (default build/bench-data)\n"
                     "  TEXT  only the files whose label contains TEXT (for example \"s16\")\n");
        return 2;
    }
    std::string error;
    auto module = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error);
    if (!module) {
        std::fprintf(stderr, "wavbench: %s\n", error.c_str());
        return 1;
    }
    std::vector<bench::BenchFile> files;
    if (!bench::MakeUncompressedFiles(opt.dir, opt.megabytes, files) ||
        !bench::MakeCompressedFiles(opt.dir, opt.megabytes, files)) {
        std::fprintf(stderr, "wavbench: cannot write the test files under %s\n", opt.dir.c_str());
        return 1;
    }

    std::printf("Each figure is the module's rate as a multiple of the other's (>1: the module is faster).\n");
    std::printf("Files of %.0f MB, median of %d runs. warm: every block in the host cache and the file\n"
                "in the page cache; cold: a file the host has not read, its pages evicted.\n\n",
                opt.megabytes, opt.runs);
    // The runs of every measurement of a file take turns, so that a change
    // in the machine's load meets all of them alike. The cold ones come
    // first in each turn, as they evict the file's pages.
    FloorDirectRead directRead(false), directReadHuge(true);
    // The disk's limit into each kind of buffer, at the depth the targets
    // name: 4 transfers in flight.
    const FloorInFlight limitSmall(false, 4), limitHuge(true, 4);
    for (const bench::BenchFile& f : files) {
        if (f.label.find(opt.only) == std::string::npos) continue;
        std::printf("%s\n", f.label.c_str());
        std::fflush(stdout);
        const int64_t frames = ModuleFrames(*module, f.path);
        // A host whose block buffers are ordinary 4 KiB pages, beside the
        // huge-page one. Only the latest host serves the module, so its runs
        // come first, after one untimed run that maps its pool as the warm
        // runs map the other's.
        Samples moduleColdSmall, limit4Small, limit4Huge;
        if (!f.compressed) {
            host_app::Host smallPageHost(CacheBudget(f), host_app::BlockPages::Small);
            (void)ModuleColdOnce(smallPageHost, *module, f);
            for (int run = 0; run < opt.runs; ++run) {
                moduleColdSmall.Add(ModuleColdOnce(smallPageHost, *module, f));
                limit4Small.Add(limitSmall.Once(f.path));
                limit4Huge.Add(limitHuge.Once(f.path));
            }
        }
        WarmPageCache(f.path);
        host_app::Host host(CacheBudget(f));
        ModuleWarm warm(host, *module, f);
        SndfileReader sndfile(f.path);
        if (!f.compressed) {
            FloorConvert convert(f);
            Samples moduleWarm, moduleCold, sndfileWarm, sndfileCold, floorConvert, floorRead, floorReadHuge;
            for (int run = 0; run < opt.runs; ++run) {
                moduleCold.Add(ModuleColdOnce(host, *module, f));
                sndfileCold.Add(SndfileColdOnce(f, frames));
                floorRead.Add(directRead.Once(f.path));
                floorReadHuge.Add(directReadHuge.Once(f.path));
                WarmPageCache(f.path);
                moduleWarm.Add(warm.Once());
                sndfileWarm.Add(SndfileWarmOnce(sndfile, f, frames));
                floorConvert.Add(convert.Once());
            }
            const double w = moduleWarm.Median(), c = moduleCold.Median(), cSmall = moduleColdSmall.Median();
            PrintRatio("warm vs libsndfile warm", w, sndfileWarm.Median(), WarmTarget(f));
            Targets().Add("warm " + f.label + " vs libsndfile", w, sndfileWarm.Median(), WarmTarget(f));
            PrintRatio("warm vs conversion floor", w, floorConvert.Median(), 0.40);
            PrintRatio("cold vs direct-read floor", c, floorRead.Median(), 0);
            PrintRatio("cold vs direct read, huge page", c, floorReadHuge.Median(), 0);
            // The cold target: the lesser of the two rates, the greater time.
            const auto bound = [](double warmTime, double limitTime) {
                return warmTime > 0 && limitTime > 0 ? std::max(warmTime, limitTime) : 0.0;
            };
            PrintRatio("cold, huge-page host, vs bound", c, bound(w, limit4Huge.Median()), 0.90);
            PrintRatio("cold, 4 KiB host, vs bound", cSmall, bound(w, limit4Small.Median()), 0.90);
            PrintRatio("  4 KiB host vs 4 in flight", cSmall, limit4Small.Median(), 0);
            PrintRatio("  huge host vs 4 in flight", c, limit4Huge.Median(), 0);
            PrintRatio("cold vs libsndfile cold", c, sndfileCold.Median(), 0);
            if (w > 0) std::printf("  %-30s %6.0f MB/s\n", "module warm", f.bytes / w / 1e6);
            if (c > 0) std::printf("  %-30s %6.0f MB/s\n", "module cold, huge-page host", f.bytes / c / 1e6);
            if (cSmall > 0) std::printf("  %-30s %6.0f MB/s\n", "module cold, 4 KiB host", f.bytes / cSmall / 1e6);
        } else {
            Samples module, sndfileWarm, ffmpegOnce, ffmpegRepeated;
            for (int run = 0; run < opt.runs; ++run) {
                module.Add(warm.Once());
                sndfileWarm.Add(SndfileWarmOnce(sndfile, f, frames));
                ffmpegOnce.Add(FfmpegOnce(f, 0));
                ffmpegRepeated.Add(FfmpegOnce(f, kFfmpegLoops));
            }
            const double ours = module.Median();
            PrintRatio("decode vs libsndfile", ours, sndfileWarm.Median(), 1.0);
            const double ffmpeg = FfmpegDecodeSeconds(ffmpegOnce.Median(), ffmpegRepeated.Median());
            PrintRatio("decode vs ffmpeg", ours, ffmpeg, FfmpegTarget(f));
            Targets().Add(f.label + " vs ffmpeg", ours, ffmpeg, FfmpegTarget(f));
            if (ours > 0) std::printf("  %-30s %6.1f Msamples/s\n", "module decode", f.samples / ours / 1e6);
        }
    }
    Targets().Print();
    if (opt.concurrency && (opt.only.empty() || opt.only == "concurrency")) PrintConcurrency(*module, files, opt);
    if (!opt.only.empty()) return 0;

    std::printf("\nget-info (reads headers only)\n");
    const std::string small = bench::MakeSparseWave(opt.dir, "info-10MB.wav", 10'000'000ull);
    const double tSmall = GetInfoSeconds(*module, small, opt.runs);
    std::printf("  %-30s %8.1f us\n", "10 MB file", tSmall * 1e6);
    if (opt.large) {
        const std::string large = bench::MakeSparseWave(opt.dir, "info-4GB.wav", 4'000'000'000ull);
        const double tLarge = GetInfoSeconds(*module, large, opt.runs);
        std::printf("  %-30s %8.1f us (%.2fx the 10 MB file)\n", "4 GB file", tLarge * 1e6,
                    tSmall > 0 ? tLarge / tSmall : 0.0);
        ::unlink(large.c_str());
    }

    // Both files are larger than the budget, so a whole-file import fills the
    // cache to its budget on either; what the import adds must not grow with
    // the file beyond that.
    const std::size_t budget = std::min<std::size_t>(std::size_t(32) << 20, std::size_t(opt.megabytes * 1e6 / 2));
    std::printf("\nmemory of a whole-file import, host cache budget %zu KiB\n", budget >> 10);
    for (const bench::BenchFile& f : files) {
        if (f.label != "s16 stereo") continue;
        const std::string big = bench::MakeLongerCopy(opt.dir, f.path, 4);
        for (const std::string& path : {f.path, big}) {
            struct stat st {};
            ::stat(path.c_str(), &st);
            const MemoryFigures m = ImportMemory(*module, path, budget);
            std::printf("  %4lld MB file: %8ld KiB before, %8ld KiB peak, %8ld KiB added by the import\n",
                        static_cast<long long>(st.st_size / 1000000), m.beforeKiB, m.peakKiB,
                        m.peakKiB - m.beforeKiB);
        }
        ::unlink(big.c_str());
    }
    return 0;
}
