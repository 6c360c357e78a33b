// A host written against the installed SDK: it loads the module file, starts
// it, lists the file types it registers, then opens, describes and imports a
// file and prints what it received.
//
//   minimal_host FILE [MODULE]
//
// MODULE defaults to the module file installed beside the host library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_app/host.h"

namespace {

using namespace wave_import;

// Frames asked for per import request.
constexpr uint32_t kFramesPerRequest = 8192;

// FNV-1a over the bit patterns of the floats: equal output means bit-equal audio.
uint64_t Fold(uint64_t hash, const std::vector<float>& samples) {
    for (const float sample : samples) {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int i = 0; i < 4; ++i) hash = (hash ^ ((bits >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
    return hash;
}

int Fail(const char* what, int32_t result) {
    std::fprintf(stderr, "minimal_host: %s: %d (%s)\n", what, result,
                 host_app::ResultMessage(result).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: minimal_host FILE [MODULE]\n");
        return 2;
    }
    const std::string modulePath = argc == 3 ? argv[2] : host_app::ModuleLibrary::DefaultPath();
    std::string error;
    const auto module = host_app::ModuleLibrary::Load(modulePath, &error);
    if (!module) {
        std::fprintf(stderr, "minimal_host: %s\n", error.c_str());
        return 1;
    }
    // The host exists before the first request and outlives the last.
    host_app::Host host;
    if (const int32_t started = module->Startup(); started != resStartupDone) return Fail("startup", started);

    for (int32_t index = 0;; ++index) {
        FileTypeRecord type{};
        const int32_t result =
            module->Call(selGetIndexFormat, host.Parms(), reinterpret_cast<void*>(intptr_t(index)), &type);
        if (result == resNoMoreFileTypes) break;
        if (result != resOk) return Fail("file type", result);
        std::printf("type %d: %.*s\n", index, int(strnlen(type.longName, sizeof type.longName)),
                    type.longName);
    }

    int status = 0;
    {
        host_app::ImportedFile file(host, *module);
        if (const int32_t opened = file.Open(argv[1]); opened != resOk) return Fail("open", opened);
        if (const int32_t described = file.Describe(); described != resOk) return Fail("describe", described);
        const FileInfoRecord& info = file.Info();
        // A sequential-only file continues from its last import whatever
        // position is asked for (but 0); the loop below asks in order, so it
        // reads both kinds alike.
        const bool sequential = (info.accessFlags & kAccessSequentialOnly) != 0;
        std::printf("channels %u, rate %g, frames %lld, %s, %s\n", info.channelCount, double(info.sampleRate),
                    static_cast<long long>(info.frameCount),
                    info.sampleType == kReportedSampleTypeCompressed ? "compressed" : "uncompressed",
                    sequential ? "sequential only" : "random access");

        uint64_t hash = 0xCBF29CE484222325ull;
        float peak = 0;
        int64_t imported = 0;
        std::vector<std::vector<float>> audio;
        while (imported < info.frameCount) {
            const auto frames = uint32_t(std::min<int64_t>(kFramesPerRequest, info.frameCount - imported));
            if (const int32_t result = file.Import(imported, frames, audio); result != resOk) {
                status = Fail("import", result);
                break;
            }
            for (const std::vector<float>& channel : audio) {
                hash = Fold(hash, channel);
                for (const float sample : channel) peak = std::max(peak, std::fabs(sample));
            }
            imported += frames;
        }
        std::printf("imported %lld frames, peak %.6f, hash %016llx\n", static_cast<long long>(imported),
                    double(peak), static_cast<unsigned long long>(hash));
        if (const int32_t closed = file.Close(); closed != resOk) status = Fail("close", closed);
        if (const int32_t disposed = file.Dispose(); disposed != resOk) status = Fail("dispose", disposed);
    }
    module->Shutdown();
    return status;
}
