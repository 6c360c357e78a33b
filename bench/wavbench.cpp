// Whole-file figures for the module beside its peers and the floors, on the
// same files, in one run: import to planar floats with the host cache warm
// and with every cache cold, libsndfile's read of the same files, a one-pass
// in-memory conversion and a direct sequential read of the file, compressed
// decoding against libsndfile and ffmpeg, get-info time on a small and a
// 4 GB file, and the peak memory of a whole-file import.
//
// Figures are printed as ratios, since absolute times vary between machines
// and runs; each is the median of several runs.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "host_app/host.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double megabytes = 64;  // size of each uncompressed file
    int runs = 5;
    std::string dir = "build/bench-data";
    bool large = true;      // the 4 GB get-info file
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median seconds of runs calls of body; setup runs untimed before each.
double TimeRuns(int runs, const std::function<void()>& setup, const std::function<void()>& body) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        if (setup) setup();
        auto t0 = Clock::now();
        body();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return Median(seconds);
}

// Drops the file's pages from the system's page cache.
void EvictPageCache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void WarmPageCache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// Imports the whole file through the selectors in host-sized requests.
bool ImportWhole(host_app::ImportedFile& file, std::vector<std::vector<float>>& out) {
    const int64_t total = file.Info().frameCount;
    constexpr uint32_t kRequest = 65536;
    for (int64_t pos = 0; pos < total; pos += kRequest) {
        if (file.Import(pos, kRequest, out) != wave_import::resOk) return false;
    }
    return true;
}

bool OpenAndDescribe(host_app::ImportedFile& file, const std::string& path) {
    return file.Open(path) == wave_import::resOk && file.Describe() == wave_import::resOk;
}

double ModuleWarm(const host_app::ModuleLibrary& module, const bench::BenchFile& f, int runs) {
    host_app::Host host(std::size_t(f.bytes) * 2 + (64u << 20));
    host_app::ImportedFile file(host, module);
    std::vector<std::vector<float>> out;
    if (!OpenAndDescribe(file, f.path) || !ImportWhole(file, out)) return 0;
    return TimeRuns(runs, nullptr, [&] { ImportWhole(file, out); });
}

double ModuleCold(const host_app::ModuleLibrary& module, const bench::BenchFile& f, int runs) {
    std::vector<std::vector<float>> out;
    return TimeRuns(runs, [&] { EvictPageCache(f.path); }, [&] {
        host_app::Host host(std::size_t(256) << 20);
        host_app::ImportedFile file(host, module);
        if (OpenAndDescribe(file, f.path)) ImportWhole(file, out);
    });
}

void SndfileRead(const std::string& path, std::vector<float>& interleaved,
                 std::vector<std::vector<float>>& planar) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return;
    constexpr sf_count_t kRequest = 65536;
    const int channels = info.channels;
    interleaved.resize(std::size_t(kRequest) * channels);
    planar.resize(channels);
    for (auto& p : planar) p.resize(kRequest);
    sf_count_t n;
    while ((n = sf_readf_float(sf, interleaved.data(), kRequest)) > 0) {
        for (int c = 0; c < channels; ++c) {
            float* dst = planar[c].data();
            const float* src = interleaved.data() + c;
            for (sf_count_t i = 0; i < n; ++i) dst[i] = src[i * channels];
        }
    }
    sf_close(sf);
}

double SndfileWarm(const bench::BenchFile& f, int runs) {
    std::vector<float> inter;
    std::vector<std::vector<float>> planar;
    WarmPageCache(f.path);
    return TimeRuns(runs, nullptr, [&] { SndfileRead(f.path, inter, planar); });
}

double SndfileCold(const bench::BenchFile& f, int runs) {
    std::vector<float> inter;
    std::vector<std::vector<float>> planar;
    return TimeRuns(runs, [&] { EvictPageCache(f.path); }, [&] { SndfileRead(f.path, inter, planar); });
}

// One pass from the stored samples to interleaved floats, in memory.
double FloorConvert(const bench::BenchFile& f, int runs) {
    std::vector<uint8_t> data = bench::ReadDataChunk(f.path);
    std::vector<float> out(data.size() / f.bytesPerSample);
    return TimeRuns(runs, nullptr, [&] { bench::ConvertFloor(f.encoding, data.data(), out.data(), out.size()); });
}

// A direct (unbuffered) sequential read of the whole file in 1 MiB blocks.
double FloorDirectRead(const bench::BenchFile& f, int runs) {
    constexpr std::size_t kBlock = 1 << 20;
    void* buf = nullptr;
    if (posix_memalign(&buf, 4096, kBlock) != 0) return 0;
    double t = TimeRuns(runs, [&] { EvictPageCache(f.path); }, [&] {
        int fd = ::open(f.path.c_str(), O_RDONLY | O_DIRECT);
        if (fd < 0) fd = ::open(f.path.c_str(), O_RDONLY);
        if (fd < 0) return;
        while (::read(fd, buf, kBlock) > 0) {
        }
        ::close(fd);
    });
    std::free(buf);
    return t;
}

// ffmpeg's decode of the file to nothing, less the same command on a file
// of the same codec a hundredth as long (the process's own start-up).
double FfmpegDecode(const bench::BenchFile& f, int runs) {
    auto run = [](const std::string& path) {
        std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f null - >/dev/null 2>&1";
        return [cmd] { (void)std::system(cmd.c_str()); };
    };
    WarmPageCache(f.path);
    double whole = TimeRuns(runs, nullptr, run(f.path));
    double startup = f.shortPath.empty() ? 0 : TimeRuns(runs, nullptr, run(f.shortPath));
    if (f.shortPath.empty()) return whole;
    // whole = start + 100 d and short = start + d, so the decode alone is:
    return std::max((whole - startup) * 100.0 / 99.0, 1e-9);
}

double GetInfoSeconds(const host_app::ModuleLibrary& module, const std::string& path, int runs) {
    host_app::Host host;
    std::vector<double> seconds;
    for (int i = 0; i < runs * 20; ++i) {
        host_app::ImportedFile file(host, module);
        if (file.Open(path) != wave_import::resOk) return 0;
        auto t0 = Clock::now();
        int32_t r = file.Describe();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (r != wave_import::resOk) return 0;
    }
    return Median(seconds);
}

// Peak resident memory of a child process that imports the whole file with a
// cache budget of budgetBytes.
long PeakMemoryKiB(const host_app::ModuleLibrary& module, const std::string& path,
                   std::size_t budgetBytes) {
    pid_t pid = fork();
    if (pid == 0) {
        host_app::Host host(budgetBytes);
        host_app::ImportedFile file(host, module);
        std::vector<std::vector<float>> out;
        bool ok = OpenAndDescribe(file, path) && ImportWhole(file, out);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void PrintRatio(const char* what, double ours, double theirs) {
    if (ours <= 0 || theirs <= 0) {
        std::printf("  %-28s   n/a\n", what);
        return;
    }
    std::printf("  %-28s %6.2fx\n", what, theirs / ours);
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--mb") {
            const char* v = next();
            if (!v) return false;
            o.megabytes = std::atof(v);
        } else if (a == "--runs") {
            const char* v = next();
            if (!v) return false;
            o.runs = std::max(1, std::atoi(v));
        } else if (a == "--dir") {
            const char* v = next();
            if (!v) return false;
            o.dir = v;
        } else if (a == "--no-large") {
            o.large = false;
        } else {
            return false;
        }
    }
    return o.megabytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: wavbench [--mb SIZE] [--runs N] [--dir DIR] [--no-large]\n"
                     "  SIZE: megabytes of each uncompressed test file (default 64)\n");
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

    std::printf("Each figure: how many times faster the module is (>1) or slower (<1).\n");
    std::printf("Files of %.0f MB, median of %d runs.\n\n", opt.megabytes, opt.runs);
    for (const bench::BenchFile& f : files) {
        std::printf("%s\n", f.label.c_str());
        if (!f.compressed) {
            double warm = ModuleWarm(*module, f, opt.runs);
            double cold = ModuleCold(*module, f, opt.runs);
            PrintRatio("warm vs libsndfile", warm, SndfileWarm(f, opt.runs));
            PrintRatio("cold vs libsndfile", cold, SndfileCold(f, opt.runs));
            PrintRatio("warm vs conversion floor", warm, FloorConvert(f, opt.runs));
            PrintRatio("cold vs direct-read floor", cold, FloorDirectRead(f, opt.runs));
            if (warm > 0) std::printf("  %-28s %6.0f MB/s\n", "module warm", f.bytes / warm / 1e6);
        } else {
            double ours = ModuleWarm(*module, f, opt.runs);
            PrintRatio("decode vs libsndfile", ours, SndfileWarm(f, opt.runs));
            PrintRatio("decode vs ffmpeg", ours, FfmpegDecode(f, opt.runs));
            if (ours > 0) std::printf("  %-28s %6.1f Msamples/s\n", "module decode", f.samples / ours / 1e6);
        }
    }

    std::printf("\nget-info (reads headers only)\n");
    std::string small = bench::MakeSparseWave(opt.dir, "info-10MB.wav", 10'000'000ull);
    double tSmall = GetInfoSeconds(*module, small, opt.runs);
    std::printf("  %-28s %8.1f us\n", "10 MB file", tSmall * 1e6);
    if (opt.large) {
        std::string large = bench::MakeSparseWave(opt.dir, "info-4GB.wav", 4'000'000'000ull);
        double tLarge = GetInfoSeconds(*module, large, opt.runs);
        std::printf("  %-28s %8.1f us (%.2fx the 10 MB file)\n", "4 GB file", tLarge * 1e6,
                    tSmall > 0 ? tLarge / tSmall : 0.0);
        ::unlink(large.c_str());
    }

    std::printf("\npeak memory of a whole-file import, cache budget 32 MB\n");
    const std::size_t budget = std::size_t(32) << 20;
    for (const bench::BenchFile& f : files) {
        if (f.label.rfind("s16 stereo", 0) != 0) continue;
        std::string big = bench::MakeLongerCopy(opt.dir, f.path, 4);
        long a = PeakMemoryKiB(*module, f.path, budget);
        long b = PeakMemoryKiB(*module, big, budget);
        std::printf("  %-28s %8ld KiB\n", (std::to_string(int(opt.megabytes)) + " MB file").c_str(), a);
        std::printf("  %-28s %8ld KiB\n", (std::to_string(int(opt.megabytes * 4)) + " MB file").c_str(), b);
        ::unlink(big.c_str());
    }
    return 0;
}
