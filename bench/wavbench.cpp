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
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/deinterleave.h"
#include "audio/sample_conversion.h"
#include "bench_files.h"
#include "host_app/host.h"
#include "ketch/feature.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames in one host request, and in one libsndfile read.
constexpr uint32_t kRequestFrames = 65536;
// The short host requests, which should run as fast as the long ones.
constexpr uint32_t kShortRequestFrames = 4096;

struct Options {
    double megabytes = 64;  // size of each uncompressed file
    int runs = 5;
    std::string dir = "build/bench-data";
    std::string only;         // run only the files whose label contains this
    bool large = true;        // the 4 GB get-info file
    bool concurrency = true;  // the disk's limit and several files at once
    int coldPairs = 0;        // only the interleaved cold figures, in this many pairs
    std::string against;      // another build of the module, measured beside this one
    int coldImports = 0;      // only this many cold imports, for a profiler
    int profileFiles = 1;     // ... of this many files at once
    bool smallPages = false;  // ... into a host of 4 KiB pages
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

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
bool ImportWhole(host_app::ImportedFile& file, std::vector<std::vector<float>>& out,
                 uint32_t requestFrames = kRequestFrames) {
    const int64_t total = file.Info().frameCount;
    for (int64_t pos = 0; pos < total; pos += requestFrames) {
        if (file.Import(pos, requestFrames, out) != wave_import::resOk) return false;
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
    ModuleWarm(host_app::Host& host, const host_app::ModuleLibrary& module, const bench::BenchFile& f,
               uint32_t requestFrames = kRequestFrames)
        : host_(host), file_(host, module), requestFrames_(requestFrames) {
        ready_ = OpenAndDescribe(file_, f.path) && ImportWhole(file_, out_, requestFrames_);
    }
    double Once() {
        const uint64_t adds = host_.Stats().adds;
        const double t = ready_ ? TimeOnce([&] { return ImportWhole(file_, out_, requestFrames_); }) : -1;
        return host_.Stats().adds == adds ? t : -1;
    }

private:
    host_app::Host& host_;
    host_app::ImportedFile file_;
    uint32_t requestFrames_;
    std::vector<std::vector<float>> out_;
    bool ready_ = false;
};

// A file the host has not read, so that none of its blocks is in the host
// cache (each open gets a new file id, the cache's first key), with its
// pages evicted from the page cache. Every block must be read from the file.
// The host is the one that the warm runs use, as a running host serves both.
double ModuleColdOnce(host_app::Host& host, const host_app::ModuleLibrary& module,
                      const bench::BenchFile& f) {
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

// A whole file in memory, read through libsndfile's virtual I/O.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& path) {
        if (FILE* fp = std::fopen(path.c_str(), "rb")) {
            char chunk[1 << 16];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, fp)) > 0;)
                bytes_.insert(bytes_.end(), chunk, chunk + n);
            std::fclose(fp);
        }
    }
    SNDFILE* Open(SF_INFO* info) { return sf_open_virtual(&io_, SFM_READ, info, this); }

private:
    static MemoryFile& Of(void* user) { return *static_cast<MemoryFile*>(user); }
    static sf_count_t Length(void* user) { return sf_count_t(Of(user).bytes_.size()); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
        MemoryFile& m = Of(user);
        const sf_count_t base = whence == SEEK_CUR ? m.at_ : whence == SEEK_END ? Length(user) : 0;
        m.at_ = std::clamp<sf_count_t>(base + offset, 0, Length(user));
        return m.at_;
    }
    static sf_count_t Read(void* to, sf_count_t count, void* user) {
        MemoryFile& m = Of(user);
        const sf_count_t n = std::clamp<sf_count_t>(Length(user) - m.at_, 0, count);
        std::memcpy(to, m.bytes_.data() + m.at_, std::size_t(n));
        m.at_ += n;
        return n;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* user) { return Of(user).at_; }

    std::vector<uint8_t> bytes_;
    sf_count_t at_ = 0;
    SF_VIRTUAL_IO io_{Length, Seek, Read, Write, Tell};
};

// libsndfile's read to interleaved floats, then the module's own one-pass
// de-interleave into planar buffers, so that only the reading differs. With
// memory, the file is read from a copy in memory rather than from the page
// cache.
class SndfileReader {
public:
    explicit SndfileReader(const std::string& file, MemoryFile* memory = nullptr)
        : path_(file), memory_(memory), sf_(Open()) {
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
            sf_ = Open();
        }
        if (!sf_) return -1;
        sf_count_t total = 0, n;
        while ((n = sf_readf_float(sf_, interleaved_.data(), kRequestFrames)) > 0) {
            wave_module::Deinterleave(interleaved_.data(), uint32_t(info_.channels), uint32_t(n),
                                      routes_.data(), uint32_t(routes_.size()));
            total += n;
        }
        return total;
    }

private:
    SNDFILE* Open() {
        if (memory_ == nullptr) return sf_open(path_.c_str(), SFM_READ, &info_);
        return memory_->Open(&info_);
    }

    std::string path_;
    MemoryFile* memory_;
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
        : data_(bench::ReadDataChunk(f.path)),
          out_(data_.size() / f.bytesPerSample),
          type_(TypeOf(f.encoding)),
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

// inFlight direct transfers of 1 MiB at a time over the files at once, the
// files' pages evicted first: the transfers take the blocks in turn, one of
// each file before the next of any, as readers that move through their files
// side by side ask for them. Transfer i (counted over all the files) lands
// at landing(t, i), t being the one of the inFlight transfers that makes it.
double ReadFilesInTurn(const std::vector<std::string>& paths, int inFlight,
                       const std::function<uint8_t*(int, off_t)>& landing) {
    constexpr std::size_t kBlock = 1 << 20;
    for (const std::string& path : paths) EvictPageCache(path);
    return TimeOnce([&] {
        std::vector<int> fds;
        std::vector<off_t> blocks;
        off_t most = 0;
        bool ok = true;
        for (const std::string& path : paths) {
            fds.push_back(::open(path.c_str(), O_RDONLY | O_DIRECT));
            struct stat st {};
            if (fds.back() < 0 || ::fstat(fds.back(), &st) != 0) ok = false;
            blocks.push_back(off_t((st.st_size + kBlock - 1) / kBlock));
            most = std::max(most, blocks.back());
        }
        std::atomic<bool> good{ok};
        std::atomic<off_t> next{0};
        const off_t total = most * off_t(paths.size());
        std::vector<std::thread> transfers;
        for (int t = 0; ok && t < inFlight; ++t) {
            transfers.emplace_back([&, t] {
                for (off_t i; (i = next.fetch_add(1)) < total;) {
                    const std::size_t file = std::size_t(i % off_t(paths.size()));
                    const off_t block = i / off_t(paths.size());
                    if (block >= blocks[file]) continue;
                    if (::pread(fds[file], landing(t, i), kBlock, block * off_t(kBlock)) <= 0) good = false;
                }
            });
        }
        for (std::thread& t : transfers) t.join();
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
        return good.load();
    });
}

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
        (void)::madvise(base_, std::size_t(inFlight) * kHugePage,
                        hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        for (int t = 0; t < inFlight; ++t) std::memset(Buffer(t), 0, kBlock);
        if (bounce) {
            bounceMapped_ =
                ::mmap(nullptr, Span(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (bounceMapped_ == MAP_FAILED) {
                bounceMapped_ = nullptr;
                base_ = nullptr;
                return;
            }
            bounceBase_ = reinterpret_cast<uint8_t*>(
                (reinterpret_cast<uintptr_t>(bounceMapped_) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
            (void)::madvise(bounceBase_, std::size_t(inFlight) * kHugePage, MADV_HUGEPAGE);
            for (int t = 0; t < inFlight; ++t)
                std::memset(bounceBase_ + std::size_t(t) * kHugePage, 0, kBlock);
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

    // The same transfers over several files at once, as ReadFilesInTurn
    // takes them.
    double OnceMany(const std::vector<std::string>& paths) const {
        if (base_ == nullptr || bounce_) return -1;
        return ReadFilesInTurn(paths, inFlight_, [this](int t, off_t) { return Buffer(t); });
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

// The disk's limit as FloorInFlight::OnceMany measures it, but with every
// transfer into the next of many 1 MiB buffers in turn, as many as a host's
// cache holds, rather than into one buffer per transfer: a host's blocks go
// round its whole pool, and a transfer into memory that has not been used
// for a while may cost more than one into the buffer it has just filled.
class FloorRotating {
public:
    FloorRotating(bool hugePages, int inFlight, std::size_t bytes)
        : inFlight_(inFlight), blocks_(std::max<std::size_t>(1, bytes / kBlock)) {
        const std::size_t span = blocks_ * kBlock + kHugePage;
        mapped_ = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped_ == MAP_FAILED) {
            mapped_ = nullptr;
            return;
        }
        span_ = span;
        base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mapped_) + kHugePage - 1) &
                                           ~uintptr_t(kHugePage - 1));
        (void)::madvise(base_, blocks_ * kBlock, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        std::memset(base_, 0, blocks_ * kBlock);
    }
    ~FloorRotating() {
        if (mapped_) ::munmap(mapped_, span_);
    }
    FloorRotating(const FloorRotating&) = delete;
    FloorRotating& operator=(const FloorRotating&) = delete;

    double OnceMany(const std::vector<std::string>& paths) {
        if (base_ == nullptr) return -1;
        const std::size_t turn = turn_;
        const double t = ReadFilesInTurn(paths, inFlight_, [&](int, off_t i) {
            return base_ + (turn + std::size_t(i)) % blocks_ * kBlock;
        });
        // The next run goes on round the buffers where this one stopped.
        turn_ = (turn_ + std::size_t(TotalBlocks(paths))) % blocks_;
        return t;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    static constexpr std::size_t kHugePage = 2 << 20;
    static uint64_t TotalBlocks(const std::vector<std::string>& paths) {
        uint64_t total = 0;
        for (const std::string& path : paths) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) total += (uint64_t(st.st_size) + kBlock - 1) / kBlock;
        }
        return total;
    }
    int inFlight_;
    std::size_t blocks_;
    std::size_t turn_ = 0;
    void* mapped_ = nullptr;
    std::size_t span_ = 0;
    uint8_t* base_ = nullptr;
};

// count files imported at once, each whole, by a thread of its own through
// one host, every file's pages evicted first and none of its blocks cached.
// outs: the output buffers, one set per file, that a host reuses from one
// import to the next as the warm runs reuse theirs; without them each import
// takes fresh ones.
double ModuleColdManyOnce(host_app::Host& host, const host_app::ModuleLibrary& module,
                          const std::vector<std::string>& paths, uint64_t fileBytes,
                          std::vector<std::vector<std::vector<float>>>* outs = nullptr) {
    for (const std::string& path : paths) EvictPageCache(path);
    const uint64_t adds = host.Stats().adds;
    std::atomic<bool> ok{true};
    std::vector<std::vector<std::vector<float>>> fresh(paths.size());
    auto& out = outs != nullptr && outs->size() == paths.size() ? *outs : fresh;
    const double t = TimeOnce([&] {
        std::vector<std::thread> imports;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            imports.emplace_back([&, i] {
                host_app::ImportedFile file(host, module);
                if (!OpenAndDescribe(file, paths[i]) || !ImportWhole(file, out[i])) ok = false;
            });
        }
        for (std::thread& i : imports) i.join();
        return ok.load();
    });
    const uint64_t blocks = ((fileBytes + (1u << 20) - 1) >> 20) * paths.size();
    return host.Stats().adds - adds >= blocks ? t : -1;
}

// Each file's blocks all in the host cache, the files imported at once by a
// thread each, as ModuleWarm does one.
class ModuleWarmMany {
public:
    ModuleWarmMany(host_app::Host& host, const host_app::ModuleLibrary& module, const bench::BenchFile& f,
                   const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            bench::BenchFile copy = f;
            copy.path = path;
            files_.push_back(std::make_unique<ModuleWarm>(host, module, copy));
        }
    }
    double Once() {
        if (files_.size() == 1) return files_[0]->Once();
        std::vector<double> times(files_.size());
        const double t = TimeOnce([&] {
            std::vector<std::thread> imports;
            for (std::size_t i = 0; i < files_.size(); ++i)
                imports.emplace_back([&, i] { times[i] = files_[i]->Once(); });
            for (std::thread& i : imports) i.join();
            return true;
        });
        return std::all_of(times.begin(), times.end(), [](double x) { return x > 0; }) ? t : -1;
    }

private:
    std::vector<std::unique_ptr<ModuleWarm>> files_;
};

// Untimed cold imports until the host's pool has mapped and touched all the
// memory that its cache holds, as in a host that has been running: the first
// transfer into each fresh page pays for clearing it, which is no part of a
// cold import. The warm blocks are then made the latest used, so that the
// next cold import evicts a cold one's instead.
void FillPool(host_app::Host& host, const host_app::ModuleLibrary& module,
              const std::vector<std::string>& paths, uint64_t fileBytes, ModuleWarmMany& warm,
              std::vector<std::vector<std::vector<float>>>& outs) {
    for (int run = 0; run < 2; ++run) {
        (void)ModuleColdManyOnce(host, module, paths, fileBytes, &outs);
        (void)warm.Once();
    }
}

// The q-quantile (0 to 1) of v, v not empty.
double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

// The file and count - 1 copies of it beside the other bench files, each a
// distinct file so that no two imports share its pages; copies of the right
// size are kept between runs. Empty when a copy cannot be made.
std::vector<std::string> FileAndCopies(const bench::BenchFile& f, int count, const Options& opt) {
    std::vector<std::string> copies{f.path};
    for (int i = 1; i < count; ++i) {
        const std::string copy = opt.dir + "/s16-stereo-copy" + std::to_string(i) + ".wav";
        std::error_code error;
        if (!std::filesystem::exists(copy, error) || std::filesystem::file_size(copy, error) != f.fileBytes) {
            std::filesystem::copy_file(f.path, copy, std::filesystem::copy_options::overwrite_existing,
                                       error);
        }
        if (error) return {};
        copies.push_back(copy);
    }
    return copies;
}

// Every target, one row each, collected as the files are measured and
// printed together at the end: the figure of the other build of the module
// (--against) measured in the same turns, where one was given, the figure
// now, the target, and whether it is met. A share is a rate over a floor's
// (printed as a percentage); a multiple is a rate over another reader's; a
// time ratio is this build's time over another of its own (at most the
// target).
class TargetTable {
public:
    enum class Kind { Share, Multiple, TimeRatio };
    // Figures of 0 or below are unknown (n/a).
    void Add(const std::string& what, Kind kind, double now, double before, double target) {
        rows_.push_back({what, kind, now, before, target});
    }
    void Print() const {
        if (rows_.empty()) return;
        std::printf("\ntargets\n");
        std::printf("  %-48s %8s %8s %8s\n", "", "before", "now", "target");
        for (const Row& r : rows_) {
            std::printf("  %-48s %8s %8s %8s  %s\n", r.what.c_str(), Figure(r.kind, r.before).c_str(),
                        Figure(r.kind, r.now).c_str(), Figure(r.kind, r.target).c_str(),
                        r.now <= 0 ? "n/a"
                        : Met(r)   ? "met"
                                   : "MISSED");
        }
    }

private:
    struct Row {
        std::string what;
        Kind kind;
        double now, before, target;
    };
    static bool Met(const Row& r) {
        return r.kind == Kind::TimeRatio ? r.now <= r.target : r.now >= r.target;
    }
    static std::string Figure(Kind kind, double v) {
        if (v <= 0) return "-";
        char text[24];
        if (kind == Kind::Share) {
            std::snprintf(text, sizeof text, "%.0f%%", 100 * v);
        } else {
            std::snprintf(text, sizeof text, "%.2fx", v);
        }
        return text;
    }
    std::vector<Row> rows_;
};

TargetTable& Targets() {
    static TargetTable table;
    return table;
}

// The cold import against its bound, the lesser of the module's warm rate
// and the disk's rate at 4 transfers in flight into the host's kind of
// buffer, measured in pairs that take turns within one run: each pair's
// ratio compares a cold import with the disk as it was a moment before or
// after, so that the disk's drift between runs, which is as large as the
// figure's distance from its target, cancels. The pairs alternate which of
// the two goes first, so that a trend within a pair cancels as well.
// other: another build of the module, whose cold imports join each pair, so
// that two builds compare within one run as well.
void PrintColdPairs(const host_app::ModuleLibrary& module, const host_app::ModuleLibrary* other,
                    const bench::BenchFile& f, const Options& opt) {
    const std::vector<std::string> copies = FileAndCopies(f, 4, opt);
    if (copies.empty()) return;
    std::printf(
        "cold import of %s (%.0f MB a file) vs its bound, %d interleaved pairs; the machine is shared\n",
        f.label.c_str(), f.fileBytes / 1e6, opt.coldPairs);
    std::printf("  ratio = max(warm, disk at 4 in flight) time / cold time, one per pair\n");
    std::printf("  %-22s %6s %13s %13s  %9s %9s %9s\n", "", "median", "min..max", "q1..q3", "cold MB/s",
                "warm MB/s", "disk MB/s");
    for (const host_app::BlockPages pages : {host_app::BlockPages::Huge, host_app::BlockPages::Small}) {
        for (const int count : {1, 4}) {
            const std::vector<std::string> paths(copies.begin(), copies.begin() + count);
            // Only the latest host serves the module.
            host_app::Host host(CacheBudget(f) * count, pages);
            ModuleWarmMany warm(host, module, f, paths);
            const FloorInFlight disk(pages == host_app::BlockPages::Huge, 4);
            FloorRotating rotating(pages == host_app::BlockPages::Huge, 4, CacheBudget(f) * count);
            std::vector<std::vector<std::vector<float>>> outs(paths.size());
            FillPool(host, module, paths, f.fileBytes, warm, outs);
            if (other != nullptr) {
                (void)ModuleColdManyOnce(host, *other, paths, f.fileBytes, &outs);
                (void)warm.Once();
            }
            std::vector<double> ratios, cold, warmTimes, diskTimes, otherRatios, speedUps, rotatingTimes,
                rotatingRatios;
            bool failed = false;
            for (int pair = 0; pair < opt.coldPairs && !failed; ++pair) {
                double c = 0, d = 0, o = 1, w = 0, r = 0;
                // Each takes each place in turn. The warm import follows
                // every cold one, so that its blocks stay the latest used.
                const auto warmAfter = [&](double cold) {
                    const double t = warm.Once();
                    w = t > 0 && (w == 0 || t < w) ? t : w > 0 ? w : -1;
                    return cold;
                };
                const std::function<void()> steps[] = {
                    [&] { c = warmAfter(ModuleColdManyOnce(host, module, paths, f.fileBytes, &outs)); },
                    [&] { d = disk.OnceMany(paths); },
                    [&] { r = rotating.OnceMany(paths); },
                    [&] { o = warmAfter(ModuleColdManyOnce(host, *other, paths, f.fileBytes, &outs)); },
                };
                const int kinds = other != nullptr ? 4 : 3;
                for (int step = 0; step < kinds; ++step) steps[(pair + step) % kinds]();
                failed = c <= 0 || d <= 0 || w <= 0 || o <= 0 || r <= 0;
                rotatingTimes.push_back(r);
                rotatingRatios.push_back(std::max(w, r) / c);
                ratios.push_back(std::max(w, d) / c);
                otherRatios.push_back(std::max(w, d) / o);
                speedUps.push_back(o / c);
                cold.push_back(c);
                warmTimes.push_back(w);
                diskTimes.push_back(d);
            }
            char what[40];
            std::snprintf(what, sizeof what, "%s host, %d file%s",
                          pages == host_app::BlockPages::Huge ? "huge" : "4 KiB", count,
                          count == 1 ? "" : "s");
            if (failed) {
                std::printf("  %-22s    n/a\n", what);
                continue;
            }
            const double bytes = double(f.fileBytes) * count;
            const auto rate = [&](const std::vector<double>& t) { return bytes / Median(t) / 1e6; };
            const double m = Median(ratios);
            const double target = pages == host_app::BlockPages::Huge ? 0.95 : 0.90;
            std::printf("  %-22s %6.2f %6.2f..%-6.2f %6.2f..%-6.2f %9.0f %9.0f %9.0f   target %.2f%s\n", what,
                        m, Quantile(ratios, 0), Quantile(ratios, 1), Quantile(ratios, 0.25),
                        Quantile(ratios, 0.75), rate(cold), rate(warmTimes), rate(diskTimes), target,
                        m < target ? "   BELOW" : "");
            Targets().Add(std::string("cold, ") + what + ", vs bound in pairs", TargetTable::Kind::Multiple,
                          m, other != nullptr ? Median(otherRatios) : 0, target);
            std::printf("  %-22s %6.2f %6.2f..%-6.2f %6.2f..%-6.2f %29.0f   the disk into buffers in turn\n",
                        "  vs rotating buffers", Median(rotatingRatios), Quantile(rotatingRatios, 0),
                        Quantile(rotatingRatios, 1), Quantile(rotatingRatios, 0.25),
                        Quantile(rotatingRatios, 0.75), rate(rotatingTimes));
            if (other != nullptr) {
                std::printf("  %-22s %6.2f %6.2f..%-6.2f %6.2f..%-6.2f\n", "  the other build",
                            Median(otherRatios), Quantile(otherRatios, 0), Quantile(otherRatios, 1),
                            Quantile(otherRatios, 0.25), Quantile(otherRatios, 0.75));
                std::printf("  %-22s %6.2f %6.2f..%-6.2f %6.2f..%-6.2f\n", "  this / other", Median(speedUps),
                            Quantile(speedUps, 0), Quantile(speedUps, 1), Quantile(speedUps, 0.25),
                            Quantile(speedUps, 0.75));
            }
            std::fflush(stdout);
        }
    }
}

// Cold imports alone, for a profiler: count files at once into one kind of
// host, after an untimed one; each time printed.
void RunColdImports(const host_app::ModuleLibrary& module, const bench::BenchFile& f, const Options& opt) {
    std::vector<std::string> paths{f.path};
    for (int i = 1; i < opt.profileFiles; ++i)
        paths.push_back(opt.dir + "/s16-stereo-copy" + std::to_string(i) + ".wav");
    host_app::Host host(CacheBudget(f) * paths.size(),
                        opt.smallPages ? host_app::BlockPages::Small : host_app::BlockPages::Huge);
    ModuleWarmMany warm(host, module, f, paths);
    std::vector<std::vector<std::vector<float>>> outs(paths.size());
    FillPool(host, module, paths, f.fileBytes, warm, outs);
    const double bytes = double(f.fileBytes) * double(paths.size());
    for (int run = 0; run < opt.coldImports; ++run) {
        const double c = ModuleColdManyOnce(host, module, paths, f.fileBytes, &outs);
        const double w = warm.Once();
        std::printf("cold import %d: %.2f ms, %.0f MB/s; warm %.2f ms, %.0f MB/s\n", run, c * 1e3,
                    c > 0 ? bytes / c / 1e6 : 0.0, w * 1e3, w > 0 ? bytes / w / 1e6 : 0.0);
    }
    // One file's cold import in its steps, on this thread: the open and
    // description, the audio, the close.
    for (int run = 0; paths.size() == 1 && run < opt.coldImports; ++run) {
        EvictPageCache(paths[0]);
        const auto t0 = Clock::now();
        double opened = 0, imported = 0;
        {
            host_app::ImportedFile file(host, module);
            const bool ok = OpenAndDescribe(file, paths[0]);
            opened = Seconds(t0);
            if (!ok || !ImportWhole(file, outs[0])) break;
            imported = Seconds(t0);
        }
        const double closed = Seconds(t0);
        (void)warm.Once();
        std::printf("cold import in steps: open and describe %.3f ms, audio %.3f ms, close %.3f ms\n",
                    opened * 1e3, (imported - opened) * 1e3, (closed - imported) * 1e3);
    }
}

// ffmpeg's decode of the warm file. Its start-up is taken out by
// the same command on the same file read kFfmpegLoops + 1 times over
// (-stream_loop): the two differ by kFfmpegLoops decodes of the file.
constexpr int kFfmpegLoops = 4;

// format: "null" (decoded and dropped) or "f32le" (the interleaved floats a
// host needs, written to /dev/null).
double FfmpegOnce(const bench::BenchFile& f, int loops, const char* format = "null") {
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -stream_loop " + std::to_string(loops) +
                            " -i '" + f.path + "' -f " + format + " - >/dev/null 2>&1";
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

// theirs / ours, the rate of ours as a multiple (or share) of theirs; 0
// where either is unknown.
double Rate(double ours, double theirs) { return ours > 0 && theirs > 0 ? theirs / ours : 0.0; }

// a's time over b's; 0 where either is unknown.
double TimeRatio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

// The share of the one-thread memory-read floor each layout must reach warm.
double FloorShareTarget(const bench::BenchFile& f) {
    switch (f.encoding) {
        case bench::Encoding::U8: return 0.25;
        case bench::Encoding::S16:
        case bench::Encoding::S24:
        case bench::Encoding::S32: return 0.50;
        case bench::Encoding::F32:
        case bench::Encoding::F64: return 0.80;
    }
    return 0;
}

bool IsInteger(const bench::BenchFile& f) {
    return f.encoding != bench::Encoding::F32 && f.encoding != bench::Encoding::F64;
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

// All the mono streams of a 64-channel file, warm, imported one after the
// other as a host that takes every stream does, against one import of the
// same file as six outputs (the host's switch for streams off). Times of
// the module and, where given, of the other build.
// allStreams finds the channel-after-channel copies that an earlier pass
// made; firstStreams starts from a cache that holds the file's blocks alone
// (after one six-output import), so its first stream makes them.
// atOnce opens the file once for every stream and takes the streams' requests
// in turn, as wavhost decode does: each open has a file id, and so blocks,
// of its own.
struct SplitTimes {
    double sixOutputs = 0, allStreams = 0, firstStreams = 0, atOnce = 0;
};

SplitTimes MeasureSplitStreams(const host_app::ModuleLibrary& module, const bench::BenchFile& f, int runs) {
    constexpr int kChannels = 64;
    // Room for the blocks and for the streams' channel-after-channel copies,
    // which take as much again: with room for the blocks alone the copies
    // evict them, and the six-output import reads the disk.
    host_app::Host host(CacheBudget(f) * 2);
    host_app::ImportedFile file(host, module);
    std::vector<std::vector<float>> out;
    SplitTimes t;
    if (file.Open(f.path) != wave_import::resOk) return t;
    const auto describe = [&](bool streams, int32_t stream) {
        Ketch::Feature::SetMultipleSequences(streams);
        return file.Describe(stream);
    };
    // One untimed pass of each kind fills the host's cache.
    if (describe(false, 0) != wave_import::resOk || !ImportWhole(file, out)) return t;
    const auto importSix = [&] { return describe(false, 0) == wave_import::resOk && ImportWhole(file, out); };
    const auto importAllStreams = [&] {
        for (int32_t stream = 0; stream < kChannels; ++stream) {
            const int32_t r = describe(true, stream);
            if ((r != wave_import::resOk && r != wave_import::resMoreChannels &&
                 r != wave_import::resLastChannel) ||
                file.Info().channelCount != 1 || !ImportWhole(file, out))
                return false;
        }
        return true;
    };
    const auto importAtOnce = [&] {
        std::vector<std::unique_ptr<host_app::ImportedFile>> streams;
        Ketch::Feature::SetMultipleSequences(true);
        for (int32_t stream = 0; stream < kChannels; ++stream) {
            streams.push_back(std::make_unique<host_app::ImportedFile>(host, module));
            const int32_t r = streams.back()->Open(f.path) == wave_import::resOk
                                  ? streams.back()->Describe(stream)
                                  : wave_import::resNotOpen;
            if (r != wave_import::resMoreChannels && r != wave_import::resLastChannel) return false;
        }
        const int64_t total = streams[0]->Info().frameCount;
        for (int64_t pos = 0; pos < total; pos += kRequestFrames) {
            for (auto& stream : streams) {
                if (stream->Import(pos, kRequestFrames, out) != wave_import::resOk) return false;
            }
        }
        return total > 0;
    };
    // Each measurement starts with none of its bytes in the processor's
    // caches: otherwise the six-output import of the build that reads the
    // blocks themselves for its streams found the file's last megabytes
    // there, left by the streams before it, and the other build's not.
    std::vector<uint8_t> flush(std::size_t(256) << 20, 1);
    const auto flushCaches = [&] {
        for (std::size_t i = 0; i < flush.size(); i += 64) flush[i] = uint8_t(flush[i] + 1);
    };
    Samples six, all, first, atOnce;
    for (int run = 0; run < runs; ++run) {
        flushCaches();
        six.Add(TimeOnce(importSix));
        flushCaches();
        all.Add(TimeOnce(importAllStreams));
        // The blocks come back from the disk untimed; then only the copies
        // are missing.
        host.EvictAll();
        if (!importSix()) return SplitTimes{};
        flushCaches();
        first.Add(TimeOnce(importAllStreams));
    }
    // Last, as it fills the cache with blocks of 64 file ids: the warm
    // measurements above would meet the disk after it.
    for (int run = 0; run < runs; ++run) atOnce.Add(TimeOnce(importAtOnce));
    Ketch::Feature::SetMultipleSequences(false);
    t.sixOutputs = six.Median();
    t.allStreams = all.Median();
    t.firstStreams = first.Median();
    t.atOnce = atOnce.Median();
    return t;
}

void PrintSplitStreams(const host_app::ModuleLibrary& module, const host_app::ModuleLibrary* other,
                       const Options& opt) {
    bench::BenchFile f;
    if (!bench::MakeManyChannelFile(opt.dir, opt.megabytes, 64, f)) {
        std::fprintf(stderr, "wavbench: cannot write the 64-channel file under %s\n", opt.dir.c_str());
        return;
    }
    WarmPageCache(f.path);
    std::printf("\n%s, warm: all 64 mono streams in turn vs one six-output import\n", f.label.c_str());
    const SplitTimes ours = MeasureSplitStreams(module, f, opt.runs);
    const SplitTimes theirs = other != nullptr ? MeasureSplitStreams(*other, f, opt.runs) : SplitTimes{};
    std::printf("  %-30s %8.2f ms\n", "one six-output import", ours.sixOutputs * 1e3);
    std::printf("  %-30s %8.2f ms (%.1fx)\n", "all 64 streams in turn", ours.allStreams * 1e3,
                TimeRatio(ours.allStreams, ours.sixOutputs));
    std::printf("  %-30s %8.2f ms (%.1fx)\n", "the same, no copies cached", ours.firstStreams * 1e3,
                TimeRatio(ours.firstStreams, ours.sixOutputs));
    std::printf("  %-30s %8.2f ms (%.1fx)\n", "all at once, one open each", ours.atOnce * 1e3,
                TimeRatio(ours.atOnce, ours.sixOutputs));
    if (other != nullptr) {
        std::printf("  %-30s %8.2f ms, %8.2f ms, %8.2f ms, %8.2f ms\n", "the other build",
                    theirs.sixOutputs * 1e3, theirs.allStreams * 1e3, theirs.firstStreams * 1e3,
                    theirs.atOnce * 1e3);
    }
    Targets().Add("all 64 mono streams in turn vs one six-output", TargetTable::Kind::TimeRatio,
                  TimeRatio(ours.allStreams, ours.sixOutputs),
                  TimeRatio(theirs.allStreams, theirs.sixOutputs), 4.0);
    Targets().Add("the same, no copies cached yet", TargetTable::Kind::TimeRatio,
                  TimeRatio(ours.firstStreams, ours.sixOutputs),
                  TimeRatio(theirs.firstStreams, theirs.sixOutputs), 4.0);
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
        } else if (a == "--cold-imports" && (v = next())) {
            o.coldImports = std::max(1, std::atoi(v));
        } else if (a == "--files" && (v = next())) {
            o.profileFiles = std::clamp(std::atoi(v), 1, 4);
        } else if (a == "--small-pages") {
            o.smallPages = true;
        } else if (a == "--against" && (v = next())) {
            o.against = v;
        } else if (a == "--cold-pairs" && (v = next())) {
            o.coldPairs = std::max(1, std::atoi(v));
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
    const auto it = std::find_if(files.begin(), files.end(),
                                 [](const bench::BenchFile& f) { return f.label == "s16 stereo"; });
    if (it == files.end()) return;
    const bench::BenchFile& f = *it;
    constexpr int kDepths[] = {1, 2, 4, 8};
    const std::vector<std::string> copies = FileAndCopies(f, 8, opt);
    if (copies.empty()) return;
    std::printf("\ncold reads of %s at once, as multiples of one transfer into 4 KiB pages\n",
                f.label.c_str());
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
        std::printf(
            "  disk, %d in flight (one file)      %11.2fx %11.2fx %11.2fx   (%.0f / %.0f / %.0f MB/s)\n",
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
                (pages == host_app::BlockPages::Small ? s : h)
                    .Add(ModuleColdManyOnce(host, module, paths, f.fileBytes));
            }
        }
        // Per file, so that the figure compares with one file's transfers.
        const auto ratio = [&](double t) { return t > 0 && base > 0 ? base * count / t : 0.0; };
        std::printf("  module, %d file%s at once            %11.2fx %11.2fx   (%.0f / %.0f MB/s in all)\n",
                    count, count == 1 ? " " : "s", ratio(s.Median()), ratio(h.Median()),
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
                     "                [--no-concurrency] [--against MODULE] [--cold-pairs P]\n"
                     "                [--cold-imports C [--files F] [--small-pages]]\n"
                     "  SIZE  megabytes of each uncompressed test file (default 64, at least 1)\n"
                     "  N     runs per figure; each figure is their median (default 5)\n"
                     "  DIR   where the test files are written and kept (default build/bench-data)\n"
                     "  TEXT  only the files whose label contains TEXT (for example \"s16\")\n"
                     "  MODULE another build of the module (the one before a change), which takes\n"
                     "        its turn beside this one: its figures are the targets' \"before\"\n"
                     "  P     only the cold imports against their bound, in P interleaved pairs\n"
                     "  C     only C cold imports of F files at once (1 to 4), for a profiler\n");
        return 2;
    }
    std::string error;
    auto module = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error);
    if (!module) {
        std::fprintf(stderr, "wavbench: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<host_app::ModuleLibrary> other;
    if (!opt.against.empty() && !(other = host_app::ModuleLibrary::Load(opt.against, &error))) {
        std::fprintf(stderr, "wavbench: %s\n", error.c_str());
        return 1;
    }
    std::vector<bench::BenchFile> files;
    if (opt.coldPairs > 0) {
        if (!bench::MakeUncompressedFiles(opt.dir, opt.megabytes, files, "s16 stereo") || files.empty()) {
            std::fprintf(stderr, "wavbench: cannot write the test file under %s\n", opt.dir.c_str());
            return 1;
        }
        PrintColdPairs(*module, other.get(), files.front(), opt);
        Targets().Print();
        return 0;
    }
    if (opt.coldImports > 0) {
        if (!bench::MakeUncompressedFiles(opt.dir, opt.megabytes, files, "s16 stereo") || files.empty())
            return 1;
        RunColdImports(*module, files.front(), opt);
        return 0;
    }
    if (!bench::MakeUncompressedFiles(opt.dir, opt.megabytes, files) ||
        !bench::MakeCompressedFiles(opt.dir, opt.megabytes, files)) {
        std::fprintf(stderr, "wavbench: cannot write the test files under %s\n", opt.dir.c_str());
        return 1;
    }

    std::printf(
        "Each figure is the module's rate as a multiple of the other's (>1: the module is faster).\n");
    std::printf(
        "Files of %.0f MB, median of %d runs. warm: every block in the host cache and the file\n"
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
        // The warm readers (this build's two and the other build's two, each
        // its own file to the host) share one host, as the files of a
        // running host do; its budget holds every block of all four and of
        // one cold read.
        host_app::Host host(CacheBudget(f) * 3);
        ModuleWarm warm(host, *module, f);
        ModuleWarm warmShort(host, *module, f, kShortRequestFrames);
        std::unique_ptr<ModuleWarm> otherWarm, otherWarmShort;
        if (other) {
            otherWarm = std::make_unique<ModuleWarm>(host, *other, f);
            otherWarmShort = std::make_unique<ModuleWarm>(host, *other, f, kShortRequestFrames);
        }
        const auto otherOnce = [](std::unique_ptr<ModuleWarm>& w) { return w ? w->Once() : 0.0; };
        MemoryFile inMemory(f.path);
        SndfileReader sndfile(f.path), sndfileMemory(f.path, &inMemory);
        Samples sndfileWarm, sndfileFromMemory, otherTimes, otherShortTimes, moduleShort;
        if (!f.compressed) {
            FloorConvert convert(f);
            bench::MemoryReadFloor memoryRead(f.path);
            Samples moduleWarm, moduleCold, sndfileCold, floorConvert, floorRead, floorReadHuge, floorMemory;
            for (int run = 0; run < opt.runs; ++run) {
                moduleCold.Add(ModuleColdOnce(host, *module, f));
                sndfileCold.Add(SndfileColdOnce(f, frames));
                floorRead.Add(directRead.Once(f.path));
                floorReadHuge.Add(directReadHuge.Once(f.path));
                WarmPageCache(f.path);
                moduleWarm.Add(warm.Once());
                moduleShort.Add(warmShort.Once());
                otherTimes.Add(otherOnce(otherWarm));
                otherShortTimes.Add(otherOnce(otherWarmShort));
                sndfileWarm.Add(SndfileWarmOnce(sndfile, f, frames));
                sndfileFromMemory.Add(SndfileWarmOnce(sndfileMemory, f, frames));
                floorConvert.Add(convert.Once());
                floorMemory.Add(TimeOnce([&] { return memoryRead.Run(); }));
            }
            const double w = moduleWarm.Median(), c = moduleCold.Median(), cSmall = moduleColdSmall.Median();
            const double o = otherTimes.Median();
            PrintRatio("warm vs libsndfile warm", w, sndfileWarm.Median(), WarmTarget(f));
            PrintRatio("warm vs libsndfile from memory", w, sndfileFromMemory.Median(), 0);
            PrintRatio("warm vs one-thread memory read", w, floorMemory.Median(), 0);
            PrintRatio("warm vs conversion floor", w, floorConvert.Median(), 0.40);
            PrintRatio("4K-frame requests' rate vs 64K", moduleShort.Median(), w, 0);
            const std::string warmLabel = "warm " + f.label;
            Targets().Add(warmLabel + " vs memory-read floor", TargetTable::Kind::Share,
                          Rate(w, floorMemory.Median()), Rate(o, floorMemory.Median()), FloorShareTarget(f));
            if (IsInteger(f)) {
                Targets().Add(warmLabel + " vs libsndfile from memory", TargetTable::Kind::Multiple,
                              Rate(w, sndfileFromMemory.Median()), Rate(o, sndfileFromMemory.Median()), 2.5);
            }
            Targets().Add(warmLabel + ", 4K-frame requests vs 64K", TargetTable::Kind::TimeRatio,
                          TimeRatio(moduleShort.Median(), w), TimeRatio(otherShortTimes.Median(), o), 1.15);
            PrintRatio("cold vs direct-read floor", c, floorRead.Median(), 0);
            PrintRatio("cold vs direct read, huge page", c, floorReadHuge.Median(), 0);
            // The cold target: the lesser of the two rates, the greater time.
            const auto bound = [](double warmTime, double limitTime) {
                return warmTime > 0 && limitTime > 0 ? std::max(warmTime, limitTime) : 0.0;
            };
            PrintRatio("cold, huge-page host, vs bound", c, bound(w, limit4Huge.Median()), 0.95);
            PrintRatio("cold, 4 KiB host, vs bound", cSmall, bound(w, limit4Small.Median()), 0.90);
            PrintRatio("  4 KiB host vs 4 in flight", cSmall, limit4Small.Median(), 0);
            PrintRatio("  huge host vs 4 in flight", c, limit4Huge.Median(), 0);
            PrintRatio("cold vs libsndfile cold", c, sndfileCold.Median(), 0);
            if (w > 0) std::printf("  %-30s %6.0f MB/s\n", "module warm", f.bytes / w / 1e6);
            if (o > 0) std::printf("  %-30s %6.0f MB/s\n", "the other build warm", f.bytes / o / 1e6);
            if (c > 0) std::printf("  %-30s %6.0f MB/s\n", "module cold, huge-page host", f.bytes / c / 1e6);
            if (cSmall > 0)
                std::printf("  %-30s %6.0f MB/s\n", "module cold, 4 KiB host", f.bytes / cSmall / 1e6);
        } else {
            Samples moduleTimes, ffmpegOnce, ffmpegRepeated, ffmpegFloatOnce, ffmpegFloatRepeated;
            for (int run = 0; run < opt.runs; ++run) {
                moduleTimes.Add(warm.Once());
                otherTimes.Add(otherOnce(otherWarm));
                sndfileWarm.Add(SndfileWarmOnce(sndfile, f, frames));
                sndfileFromMemory.Add(SndfileWarmOnce(sndfileMemory, f, frames));
                ffmpegOnce.Add(FfmpegOnce(f, 0));
                ffmpegRepeated.Add(FfmpegOnce(f, kFfmpegLoops));
                ffmpegFloatOnce.Add(FfmpegOnce(f, 0, "f32le"));
                ffmpegFloatRepeated.Add(FfmpegOnce(f, kFfmpegLoops, "f32le"));
            }
            const double ours = moduleTimes.Median(), o = otherTimes.Median();
            PrintRatio("decode vs libsndfile", ours, sndfileWarm.Median(), 1.0);
            PrintRatio("decode vs libsndfile from memory", ours, sndfileFromMemory.Median(), 0);
            const double ffmpeg = FfmpegDecodeSeconds(ffmpegOnce.Median(), ffmpegRepeated.Median());
            const double ffmpegFloat =
                FfmpegDecodeSeconds(ffmpegFloatOnce.Median(), ffmpegFloatRepeated.Median());
            PrintRatio("decode vs ffmpeg -f null", ours, ffmpeg, FfmpegTarget(f));
            PrintRatio("decode vs ffmpeg -f f32le", ours, ffmpegFloat, 0);
            const auto has = [&](const char* text) { return f.label.find(text) != std::string::npos; };
            if (has("A-law") || has("mu-law")) {
                Targets().Add(f.label + " vs libsndfile from memory", TargetTable::Kind::Multiple,
                              Rate(ours, sndfileFromMemory.Median()), Rate(o, sndfileFromMemory.Median()),
                              1.5);
            } else if (has("IMA")) {
                Targets().Add(f.label + " vs ffmpeg -f f32le", TargetTable::Kind::Multiple,
                              Rate(ours, ffmpegFloat), Rate(o, ffmpegFloat), 3.0);
            }
            if (ours > 0) std::printf("  %-30s %6.1f Msamples/s\n", "module decode", f.samples / ours / 1e6);
            if (o > 0) std::printf("  %-30s %6.1f Msamples/s\n", "the other build", f.samples / o / 1e6);
        }
    }
    if (opt.only.empty() || opt.only == "split") PrintSplitStreams(*module, other.get(), opt);
    if (opt.concurrency && (opt.only.empty() || opt.only == "concurrency"))
        PrintConcurrency(*module, files, opt);
    if (!opt.only.empty()) {
        Targets().Print();
        return 0;
    }

    std::printf("\nget-info (reads headers only)\n");
    const std::string small = bench::MakeSparseWave(opt.dir, "info-10MB.wav", 10'000'000ull);
    const double tSmall = GetInfoSeconds(*module, small, opt.runs);
    std::printf("  %-30s %8.1f us\n", "10 MB file", tSmall * 1e6);
    if (opt.large) {
        const std::string large = bench::MakeSparseWave(opt.dir, "info-4GB.wav", 4'000'000'000ull);
        const double tLarge = GetInfoSeconds(*module, large, opt.runs);
        std::printf("  %-30s %8.1f us (%.2fx the 10 MB file)\n", "4 GB file", tLarge * 1e6,
                    tSmall > 0 ? tLarge / tSmall : 0.0);
        // Flat: within the noise of timing a few microseconds.
        Targets().Add("get-info, 4 GB file vs 10 MB", TargetTable::Kind::TimeRatio, TimeRatio(tLarge, tSmall),
                      0, 1.5);
        ::unlink(large.c_str());
    }

    // Both files are larger than the budget, so a whole-file import fills the
    // cache to its budget on either; what the import adds must not grow with
    // the file beyond that.
    const std::size_t budget =
        std::min<std::size_t>(std::size_t(32) << 20, std::size_t(opt.megabytes * 1e6 / 2));
    std::printf("\nmemory of a whole-file import, host cache budget %zu KiB\n", budget >> 10);
    for (const bench::BenchFile& f : files) {
        if (f.label != "s16 stereo") continue;
        const std::string big = bench::MakeLongerCopy(opt.dir, f.path, 4);
        std::vector<double> added;
        for (const std::string& path : {f.path, big}) {
            struct stat st {};
            ::stat(path.c_str(), &st);
            const MemoryFigures m = ImportMemory(*module, path, budget);
            std::printf("  %4lld MB file: %8ld KiB before, %8ld KiB peak, %8ld KiB added by the import\n",
                        static_cast<long long>(st.st_size / 1000000), m.beforeKiB, m.peakKiB,
                        m.peakKiB - m.beforeKiB);
            added.push_back(m.peakKiB > 0 && m.beforeKiB > 0 ? double(m.peakKiB - m.beforeKiB) : 0);
        }
        // Flat: the four-times file may add no more than a tenth.
        Targets().Add("memory added, 4x the file vs 1x", TargetTable::Kind::TimeRatio,
                      TimeRatio(added[1], added[0]), 0, 1.1);
        ::unlink(big.c_str());
    }
    Targets().Print();
    return 0;
}
