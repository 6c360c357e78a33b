// The warm import of one uncompressed file beside libsndfile's read of it,
// taken apart: each reader into the 64K-frame planar buffers that every
// request reuses (as wavbench measures them), into planar buffers as long as
// the file (made resident before the run, so that the output goes to memory
// and not to the cache), and into such buffers freshly mapped (every output
// page first touched during the run); with the floors that bound them: a read
// of every byte of an in-memory copy of the file, and the system's copy of
// the file from the page cache into one request's buffer, which is all that
// libsndfile does for floats stored as the machine holds them.
//
// The module also runs with host requests of 4096 frames, and, with
// --against MODULE, a second build of it takes its turn beside it.
//
// Each line: the median time, the rate over the data chunk, and the minor
// page faults of a run. With --mode only that reader runs, for a profiler
// run over it.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/deinterleave.h"
#include "bench_files.h"
#include "host_app/host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRequestFrames = 65536;
// The short host requests, whose rate should be that of the long ones.
constexpr uint32_t kShortRequestFrames = 4096;

// Planar buffers of frames floats per channel, mapped anonymously so that a
// fresh set has no page touched.
class PlanarOutput {
public:
    PlanarOutput(uint32_t channels, std::size_t frames, bool touch) : channels_(channels), frames_(frames) {
        bytes_ = std::max<std::size_t>(1, frames * sizeof(float));
        for (uint32_t c = 0; c < channels; ++c) {
            void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            pointers_.push_back(p == MAP_FAILED ? nullptr : static_cast<float*>(p));
            if (touch && pointers_.back()) std::memset(pointers_.back(), 0, bytes_);
        }
    }
    ~PlanarOutput() {
        for (float* p : pointers_) {
            if (p) ::munmap(p, bytes_);
        }
    }
    PlanarOutput(const PlanarOutput&) = delete;
    PlanarOutput& operator=(const PlanarOutput&) = delete;

    bool Ok() const { return std::find(pointers_.begin(), pointers_.end(), nullptr) == pointers_.end(); }
    // Channel pointers at frame at.
    std::vector<float*> At(std::size_t at) const {
        std::vector<float*> p(pointers_);
        for (float*& q : p) q += at;
        return p;
    }
    std::size_t Frames() const { return frames_; }

private:
    uint32_t channels_;
    std::size_t frames_;
    std::size_t bytes_ = 0;
    std::vector<float*> pointers_;
};

// Where each request's output goes.
enum class Output { Reused, Whole, WholeFresh };

class ModuleReader {
public:
    ModuleReader(const host_app::ModuleLibrary& module, const std::string& path)
        : module_(module), host_(std::size_t(1) << 30), file_(host_, module) {
        ok_ = file_.Open(path) == wave_import::resOk && file_.Describe() == wave_import::resOk;
        if (ok_) {
            reused_ = std::make_unique<PlanarOutput>(Channels(), kRequestFrames, true);
            ok_ = Run(*reused_, false);  // fills the host cache
        }
    }
    uint32_t Channels() const { return file_.Info().channelCount; }
    int64_t Frames() const { return file_.Info().frameCount; }
    bool Ok() const { return ok_; }

    // Every request into out; each at its own place when whole, else all at
    // the start of out. Fails if any block had to be read again.
    bool Run(const PlanarOutput& out, bool whole, uint32_t requestFrames = kRequestFrames) {
        const uint64_t adds = host_.Stats().adds;
        for (int64_t pos = 0; pos < Frames(); pos += requestFrames) {
            std::vector<float*> buffers = out.At(whole ? std::size_t(pos) : 0);
            wave_import::ImportAudioRecord record{};
            record.position = pos;
            record.frameCount = uint32_t(std::min<int64_t>(requestFrames, Frames() - pos));
            record.buffers = buffers.data();
            record.privateData = file_.PrivateData();
            if (module_.Call(wave_import::selImportAudio, host_.Parms(), file_.Reader(), &record) !=
                wave_import::resOk) {
                return false;
            }
        }
        return !warmed_++ || host_.Stats().adds == adds;
    }
    const PlanarOutput& Reused() const { return *reused_; }

private:
    const host_app::ModuleLibrary& module_;
    host_app::Host host_;
    host_app::ImportedFile file_;
    std::unique_ptr<PlanarOutput> reused_;
    bool ok_ = false;
    int warmed_ = 0;
};

// sf_readf_float into one request's interleaved buffer, then the module's
// de-interleave, as wavbench reads with libsndfile.
class SndfileReader {
public:
    explicit SndfileReader(const std::string& path) : sf_(sf_open(path.c_str(), SFM_READ, &info_)) {
        if (!sf_) return;
        interleaved_.resize(std::size_t(kRequestFrames) * info_.channels);
        reused_ = std::make_unique<PlanarOutput>(uint32_t(info_.channels), kRequestFrames, true);
    }
    ~SndfileReader() {
        if (sf_) sf_close(sf_);
    }
    SndfileReader(const SndfileReader&) = delete;
    SndfileReader& operator=(const SndfileReader&) = delete;
    bool Ok() const { return sf_ != nullptr; }

    bool Run(const PlanarOutput& out, bool whole, int64_t frames) {
        if (sf_seek(sf_, 0, SEEK_SET) != 0) return false;
        sf_count_t total = 0, n;
        while ((n = sf_readf_float(sf_, interleaved_.data(), kRequestFrames)) > 0) {
            const std::vector<float*> to = out.At(whole ? std::size_t(total) : 0);
            std::vector<wave_module::ChannelRoute> routes;
            for (int c = 0; c < info_.channels; ++c) routes.push_back({uint32_t(c), to[c]});
            wave_module::Deinterleave(interleaved_.data(), uint32_t(info_.channels), uint32_t(n),
                                      routes.data(), uint32_t(routes.size()));
            total += n;
        }
        return total == frames;
    }
    const PlanarOutput& Reused() const { return *reused_; }

private:
    SF_INFO info_{};
    SNDFILE* sf_;
    std::vector<float> interleaved_;
    std::unique_ptr<PlanarOutput> reused_;
};

// The system's copy of the whole file from the page cache, one request's
// interleaved bytes at a time into the same buffer.
class PreadFloor {
public:
    PreadFloor(const std::string& path, uint32_t channels)
        : fd_(::open(path.c_str(), O_RDONLY)),
          buffer_(std::size_t(kRequestFrames) * channels * sizeof(float)) {}
    ~PreadFloor() {
        if (fd_ >= 0) ::close(fd_);
    }
    PreadFloor(const PreadFloor&) = delete;
    PreadFloor& operator=(const PreadFloor&) = delete;
    bool Run() {
        if (fd_ < 0) return false;
        off_t at = 0;
        for (ssize_t got; (got = ::pread(fd_, buffer_.data(), buffer_.size(), at)) > 0;) at += got;
        return at > 0;
    }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
};

struct Figures {
    std::vector<double> seconds, faults;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Measure(Figures& f, const std::function<bool()>& body) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    const bool ok = body();
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    ::getrusage(RUSAGE_SELF, &after);
    f.seconds.push_back(ok ? t : 1e9);
    f.faults.push_back(double(after.ru_minflt - before.ru_minflt));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "build-release/bench-data", only, mode, against;
    double megabytes = 64;
    int runs = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--dir")
            dir = v;
        else if (a == "--only")
            only = v;
        else if (a == "--mode")
            mode = v;
        else if (a == "--runs")
            runs = std::max(1, std::atoi(v.c_str()));
        else if (a == "--mb")
            megabytes = std::atof(v.c_str());
        else if (a == "--against")
            against = v;
        else {
            std::fprintf(
                stderr,
                "usage: warm_profile [--mb SIZE] [--runs N] [--dir DIR] [--only LABEL|all] [--mode MODE]\n"
                "                    [--against MODULE]\n"
                "  LABEL one file, for example \"f32 stereo\" or \"A-law stereo\" (default: the f32 files)\n"
                "  MODE  module, module-4k, module-whole, module-fresh, sndfile, sndfile-whole,\n"
                "        sndfile-fresh, read, pread, against, against-4k (default: all, taking turns)\n");
            return 2;
        }
    }
    std::string error;
    auto module = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error);
    if (!module) {
        std::fprintf(stderr, "warm_profile: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<host_app::ModuleLibrary> other;
    if (!against.empty()) {
        other = host_app::ModuleLibrary::Load(against, &error);
        if (!other) {
            std::fprintf(stderr, "warm_profile: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<bench::BenchFile> files;
    if (!bench::MakeUncompressedFiles(dir, megabytes, files)) return 1;
    // A G.711 file by name, whose decode is the codec's expansion and then
    // the 16-bit kernel (the floors are then those of its compressed bytes).
    if (only == "A-law stereo" || only == "mu-law stereo") {
        if (!bench::MakeCompressedFiles(dir, megabytes, files)) return 1;
    }
    for (const bench::BenchFile& file : files) {
        if (only.empty() ? file.encoding != bench::Encoding::F32 : only != "all" && file.label != only)
            continue;
        ModuleReader ours(*module, file.path);
        std::unique_ptr<ModuleReader> before;
        if (other) before = std::make_unique<ModuleReader>(*other, file.path);
        SndfileReader theirs(file.path);
        if (!ours.Ok() || !theirs.Ok() || (before && !before->Ok())) {
            std::fprintf(stderr, "warm_profile: cannot read %s\n", file.path.c_str());
            return 1;
        }
        const uint32_t channels = ours.Channels();
        const std::size_t frames = std::size_t(ours.Frames());
        PlanarOutput wholeOurs(channels, frames, true), wholeTheirs(channels, frames, true);
        bench::MemoryReadFloor read(file.path);
        PreadFloor pread(file.path, channels);
        struct Row {
            const char* name;
            std::function<bool()> body;
            Figures figures;
        };
        std::vector<Row> rows = {
            {"module", [&] { return ours.Run(ours.Reused(), false); }, {}},
            {"module-4k", [&] { return ours.Run(ours.Reused(), false, kShortRequestFrames); }, {}},
            {"sndfile", [&] { return theirs.Run(theirs.Reused(), false, int64_t(frames)); }, {}},
            {"module-whole", [&] { return ours.Run(wholeOurs, true); }, {}},
            {"sndfile-whole", [&] { return theirs.Run(wholeTheirs, true, int64_t(frames)); }, {}},
            {"module-fresh",
             [&] {
                 const PlanarOutput fresh(channels, frames, false);
                 return fresh.Ok() && ours.Run(fresh, true);
             },
             {}},
            {"sndfile-fresh",
             [&] {
                 const PlanarOutput fresh(channels, frames, false);
                 return fresh.Ok() && theirs.Run(fresh, true, int64_t(frames));
             },
             {}},
            {"read", [&] { return read.Run(); }, {}},
            {"pread", [&] { return pread.Run(); }, {}},
        };
        if (before) {
            rows.push_back({"against", [&] { return before->Run(before->Reused(), false); }, {}});
            rows.push_back({"against-4k",
                            [&] { return before->Run(before->Reused(), false, kShortRequestFrames); },
                            {}});
        }
        for (int run = 0; run < runs; ++run) {
            for (Row& r : rows) {
                if (mode.empty() || mode == r.name) Measure(r.figures, r.body);
            }
        }
        std::printf("%s (%llu bytes of data, median of %d runs)\n", file.label.c_str(),
                    static_cast<unsigned long long>(file.bytes), runs);
        std::printf("  %-14s %9s %9s %9s\n", "", "ms", "MB/s", "faults");
        for (const Row& r : rows) {
            if (r.figures.seconds.empty()) continue;
            const double t = Median(r.figures.seconds);
            std::printf("  %-14s %9.2f %9.0f %9.0f\n", r.name, t * 1e3, file.bytes / t / 1e6,
                        Median(r.figures.faults));
        }
        auto time = [&](const char* name) {
            for (const Row& r : rows) {
                if (r.name == std::string(name) && !r.figures.seconds.empty())
                    return Median(r.figures.seconds);
            }
            return 0.0;
        };
        if (const double m = time("module"), m4 = time("module-4k"), floor = time("read");
            m > 0 && floor > 0) {
            std::printf(
                "  module at %.0f%% of the read floor; 4K-frame requests take %.2fx the time of 64K\n",
                100 * floor / m, m4 / m);
        }
        if (const double m = time("module"), b = time("against"); m > 0 && b > 0) {
            std::printf("  module %.2fx as fast as the other build (4K-frame requests %.2fx)\n", b / m,
                        time("against-4k") / time("module-4k"));
        }
    }
    return 0;
}
