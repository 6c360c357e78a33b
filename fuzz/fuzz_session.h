// What every fuzz target of the module shares: one host and one loaded module
// for the process, the input written to a file on a memory file system, a
// deterministic stream of choices drawn from the input itself, so that the
// seed corpus can be plain WAV files, and the platform failure some inputs
// meet.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "acm/fault_injection.h"
#include "host_app/fault_injection.h"
#include "host_app/host.h"
#include "win32/fault_injection.h"

namespace fuzz {

struct Session {
    Session() = default;
    // A moved-from session has empty paths and removes nothing.
    Session(Session&&) = default;
    // A memory file system keeps what it is given until it is removed, and
    // fork mode runs many processes, each with files of its own.
    ~Session() {
        if (!inputPath.empty()) std::remove(inputPath.c_str());
        if (!outputPath.empty()) std::remove(outputPath.c_str());
    }

    std::unique_ptr<host_app::ModuleLibrary> module;
    std::unique_ptr<host_app::Host> host;
    std::string inputPath;
    std::string outputPath;
};

// A small cache budget, so that eviction is part of every run.
inline constexpr std::size_t kFuzzCacheBudget = std::size_t(4) << 20;

inline Session& TheSession() {
    static Session session = [] {
        Session s;
        std::string error;
        s.module = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error);
        if (!s.module) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            std::abort();
        }
        s.module->Startup();
        s.host = std::make_unique<host_app::Host>(kFuzzCacheBudget);
        const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        s.inputPath = dir + "/wave-fuzz-" + std::to_string(getpid()) + ".wav";
        s.outputPath = dir + "/wave-fuzz-" + std::to_string(getpid()) + "-out.wav";
        return s;
    }();
    return session;
}

// Releases what an input left behind when it ends: the host's cache keeps
// no block of it for the next input. Nothing an input allocates then outlives
// it, and libFuzzer keeps checking every input for leaks (it stops checking
// once an input ends with more allocations than it freed and none of them
// leaked). Declared first in a target, so that it ends last.
class InputScope {
public:
    explicit InputScope(Session& session) : session_(session) {}
    ~InputScope() { session_.host->EvictAll(); }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

private:
    Session& session_;
};

inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && ok;
}

// The largest stored frame any "fmt " chunk of the input describes (bytes of
// one sample of every channel), at least 1. The module reads and converts
// whole stored frames, so the work of an import grows with its frame count
// times this; a host asks for audio by duration, so the harness bounds each
// request in stored bytes rather than in frames, or a file of 8000 channels
// would make one input cost gigabytes.
inline uint32_t LargestFrameBytes(const uint8_t* data, size_t size) {
    uint32_t largest = 1;
    for (size_t at = 0; at + 24 <= size; ++at) {
        if (std::memcmp(data + at, "fmt ", 4) != 0) continue;
        const uint8_t* body = data + at + 8;
        const uint32_t channels = uint32_t(body[2]) | (uint32_t(body[3]) << 8);
        const uint32_t bits = uint32_t(body[14]) | (uint32_t(body[15]) << 8);
        largest = std::max(largest, channels * (bits / 8));
    }
    return largest;
}

// splitmix64 over an FNV-1a hash of the input.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
        state_ = h ^ size;
    }
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound), bound > 0.
    uint64_t Below(uint64_t bound) { return Next() % bound; }
    bool Coin() { return Next() & 1; }

private:
    uint64_t state_;
};

// Some inputs also meet one failure of the platform or the host at a call
// drawn from the input, so that the failure paths run on arbitrary files as
// well; the rest run on a healthy platform. Disarmed when it goes.
class InjectedFault {
public:
    explicit InjectedFault(Choices& choose) {
        if (choose.Below(4) != 0) return;
        const uint32_t nth = 1 + uint32_t(choose.Below(40));
        switch (choose.Below(4)) {
            case 0:
                win32_fault::FailNthCall(win32_fault::Call(choose.Below(win32_fault::kCallKinds)), nth,
                                         ERROR_GEN_FAILURE);
                break;
            case 1:
                // Not the close, the last kind: a refused close keeps its
                // stream for the rest of the process.
                acm_fault::FailNthCall(acm_fault::Call(choose.Below(acm_fault::kCallKinds - 1)), nth,
                                       MMSYSERR_NOMEM);
                break;
            case 2:
                host_fault::FailNthCall(host_fault::Call(choose.Below(host_fault::kCallKinds)), nth,
                                        host_app::kSuiteOutOfMemory);
                break;
            default: host_fault::EvictEverything(true); break;
        }
    }
    ~InjectedFault() {
        win32_fault::Reset();
        acm_fault::Reset();
        host_fault::Reset();
    }
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
};

}  // namespace fuzz
