// The time wavhost waveform takes for a 2-hour stereo file beside a
// whole-file import of the same file through the selectors, both with the
// file in the system's page cache and the host cache at its default budget:
// the picture should cost at most twice the import.
//
// Usage: waveform_bench [--dir DIR] [--runs N] [--minutes M]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_app/host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRequestFrames = 65536;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string BinDir() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, std::size_t(n));
    return path.substr(0, path.rfind('/'));
}

// Seconds of one whole-file import, or -1.
double ImportOnce(const host_app::ModuleLibrary& module, const std::string& path) {
    host_app::Host host;
    host_app::ImportedFile file(host, module);
    std::vector<std::vector<float>> out;
    const auto t0 = Clock::now();
    if (file.Open(path) != wave_import::resOk || file.Describe() != wave_import::resOk) return -1;
    const int64_t total = file.Info().frameCount;
    for (int64_t pos = 0; pos < total; pos += kRequestFrames) {
        if (file.Import(pos, kRequestFrames, out) != wave_import::resOk) return -1;
    }
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "build/bench-data";
    int runs = 3;
    int minutes = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[i + 1]));
    }
    Run("mkdir -p '" + dir + "'");
    // Six minutes of two tones, repeated: sox writes the long file quickly.
    const std::string part = dir + "/waveform-part.wav";
    const std::string path = dir + "/waveform-" + std::to_string(minutes) + "min.wav";
    if (access(path.c_str(), R_OK) != 0) {
        const int parts = (minutes + 5) / 6;
        std::string join = "sox -R";
        for (int i = 0; i < parts; ++i) join += " '" + part + "'";
        if (!Run("sox -R -n -r 44100 -c 2 -b 16 '" + part +
                 "' synth 360 sine 440 sine 660 tremolo 0.2 80 gain -3") ||
            !Run(join + " '" + path + "' trim 0 " + std::to_string(minutes * 60))) {
            std::fprintf(stderr, "waveform_bench: cannot make %s\n", path.c_str());
            return 1;
        }
        std::remove(part.c_str());
    }
    std::string error;
    auto module = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error);
    if (!module || module->Startup() != wave_import::resStartupDone) {
        std::fprintf(stderr, "waveform_bench: %s\n", error.c_str());
        return 1;
    }
    // An untimed pass brings the file into the page cache for both.
    ImportOnce(*module, path);
    std::vector<double> imports, pictures;
    const std::string picture = dir + "/waveform.png";
    const std::string draw =
        "'" + BinDir() + "/wavhost' waveform '" + path + "' -o '" + picture + "' >/dev/null";
    for (int r = 0; r < runs; ++r) {
        imports.push_back(ImportOnce(*module, path));
        const auto t0 = Clock::now();
        pictures.push_back(Run(draw) ? Seconds(t0) : -1);
    }
    module->Shutdown();
    const double import = Median(imports), waveform = Median(pictures);
    if (import <= 0 || waveform <= 0) {
        std::fprintf(stderr, "waveform_bench: a run failed\n");
        return 1;
    }
    std::printf("waveform of %d minutes of 16-bit stereo at 44.1 kHz (page cache warm, median of %d):\n",
                minutes, runs);
    std::printf("  whole-file import  %7.3f s\n", import);
    std::printf("  wavhost waveform   %7.3f s  = %.2f x the import (at most 2 wanted)\n", waveform,
                waveform / import);
    return 0;
}
