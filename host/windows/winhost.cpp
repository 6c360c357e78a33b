// The Windows test host: it loads the module DLL through the host
// application, as the Linux host does, and drives one file through the
// selectors. Its arguments arrive as UTF-16 (wmain), so a file name in any
// script reaches the module intact; it prints UTF-8.
//
//   winhost FILE [MODULE]
//
// Prints the types the module registers, the file's description, then the
// frames imported, their peak and a hash of their bit patterns: equal hashes
// mean bit-equal audio.
#include <windows.h>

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

constexpr uint32_t kFramesPerRequest = 8192;

std::string Utf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
}

// FNV-1a over the bytes of the floats' bit patterns.
uint64_t Fold(uint64_t hash, const std::vector<float>& samples) {
    for (const float sample : samples) {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int i = 0; i < 4; ++i) hash = (hash ^ ((bits >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
    return hash;
}

int Fail(const char* what, int32_t result) {
    std::fprintf(stderr, "winhost: %s: %d (%s)\n", what, result, host_app::ResultMessage(result).c_str());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: winhost FILE [MODULE]\n");
        return 2;
    }
    const std::string path = Utf8(argv[1]);
    const std::string modulePath = argc == 3 ? Utf8(argv[2]) : host_app::ModuleLibrary::DefaultPath();
    std::string error;
    const auto module = host_app::ModuleLibrary::Load(modulePath, &error);
    if (!module) {
        std::fprintf(stderr, "winhost: %s\n", error.c_str());
        return 1;
    }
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
        if (const int32_t opened = file.Open(path); opened != resOk) return Fail("open", opened);
        if (const int32_t described = file.Describe(); described != resOk) return Fail("describe", described);
        const FileInfoRecord& info = file.Info();
        std::printf("channels %u, rate %g, frames %lld\n", info.channelCount, double(info.sampleRate),
                    static_cast<long long>(info.frameCount));
        uint64_t hash = 0xCBF29CE484222325ull;
        float peak = 0;
        int64_t imported = 0;
        std::vector<std::vector<float>> audio;
        // In order from the first frame, which a sequential-only file reads
        // as a random-access one.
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
