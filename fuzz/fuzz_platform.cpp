// Arbitrary bytes as a WAV file on a platform that misbehaves as the input
// says: reads that come back short, a file that is cut or grows after the
// open, between describe and import, or after the first import, so that
// the size taken at open disagrees with the bytes present. The last 16 bytes
// of the input are the plan; the rest is the file.
//
// The session runs twice with the same requests, first on a healthy
// platform and then under the plan. Nothing may be made up: a request that
// succeeds under the plan delivers exactly what it delivered on the healthy
// platform, wherever the two sessions still ask the same thing of the same
// description. Anything else is a crash.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_session.h"
#include "ketch/feature.h"

namespace {

constexpr size_t kPlanBytes = 16;

// When the file changes size under the module.
enum class Moment : uint8_t { kNever, kAfterOpen, kAfterDescribe, kAfterFirstImport };

struct Plan {
    uint8_t shortRead[2];  // the nth ReadFile from describe on that comes back short; 0 for none
    uint16_t shortTo[2];   // bytes it moves at most
    uint8_t failedRead;    // the nth ReadFile that fails outright; 0 for none
    Moment resizeAt;
    bool grows;            // else it is cut
    uint32_t resizeBytes;  // the new size, modulo the file's size + 1 when cut; bytes added when it grows
};

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

Plan ReadPlan(const uint8_t* p) {
    Plan plan{};
    plan.shortRead[0] = p[0] % 48;
    plan.shortRead[1] = p[1] % 48;
    plan.shortTo[0] = U16(p + 2);
    plan.shortTo[1] = U16(p + 4);
    plan.failedRead = p[6] % 64 == 0 ? uint8_t(1 + p[7] % 40) : 0;
    plan.resizeAt = Moment(p[8] % 4);
    plan.grows = (p[9] & 1) != 0;
    plan.resizeBytes = uint32_t(p[10]) | uint32_t(p[11]) << 8 | uint32_t(p[12]) << 16 | uint32_t(p[13]) << 24;
    return plan;
}

struct Outcome {
    int32_t result = 0;
    uint64_t digest = 0;
    bool explicitPosition = false;
};

uint64_t Digest(const std::vector<std::vector<float>>& out) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>& channel : out) {
        for (float sample : channel) {
            uint32_t bits;
            std::memcpy(&bits, &sample, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

void Resize(const std::string& path, const Plan& plan, size_t fileSize) {
    if (plan.grows) {
        if (FILE* fp = std::fopen(path.c_str(), "ab")) {
            const std::vector<uint8_t> added(plan.resizeBytes % 70000, 0x5A);
            if (!added.empty()) std::fwrite(added.data(), 1, added.size(), fp);
            std::fclose(fp);
        }
        return;
    }
    if (truncate(path.c_str(), off_t(plan.resizeBytes % (uint64_t(fileSize) + 1))) != 0) std::abort();
}

struct Description {
    int32_t result;
    uint32_t channels;
    uint32_t sampleType;
    int64_t frames;
    uint32_t accessFlags;
    bool operator==(const Description&) const = default;
};

// One session: open, describe, imports at positions drawn from the file's
// bytes, sequential imports, dispose. With a plan, the platform misbehaves
// as it says.
std::vector<Outcome> RunSession(fuzz::Session& s, const uint8_t* file, size_t size, const Plan* plan,
                                Description* description) {
    std::vector<Outcome> outcomes;
    if (!fuzz::WriteInput(s.inputPath, file, size)) return outcomes;
    fuzz::Choices choose(file, size);
    s.host->EvictAll();
    host_app::ImportedFile imported(*s.host, *s.module);
    const bool opened = imported.Open(s.inputPath) == wave_import::resOk;
    outcomes.push_back({opened ? 0 : 1, 0, false});
    if (!opened) return outcomes;
    if (plan != nullptr) {
        if (plan->shortRead[0] != 0)
            win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, plan->shortRead[0], plan->shortTo[0]);
        if (plan->failedRead != 0)
            win32_fault::FailNthCall(win32_fault::Call::ReadFile, plan->failedRead, ERROR_READ_FAULT);
        if (plan->resizeAt == Moment::kAfterOpen) Resize(s.inputPath, *plan, size);
    }
    const int32_t described = imported.Describe(0);
    const wave_import::FileInfoRecord& info = imported.Info();
    *description = {described, info.channelCount, info.sampleType, info.frameCount, info.accessFlags};
    if (imported.PrivateData() == nullptr) return outcomes;
    if (plan != nullptr) {
        // The second short read counts from here, among the imports' reads.
        if (plan->shortRead[1] != 0)
            win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, plan->shortRead[1], plan->shortTo[1]);
        if (plan->resizeAt == Moment::kAfterDescribe) Resize(s.inputPath, *plan, size);
    }
    const int64_t total = info.frameCount;
    const uint32_t maxFrames = std::max<uint32_t>(1, (2u << 20) / fuzz::LargestFrameBytes(file, size));
    std::vector<std::vector<float>> out;
    for (int i = 0, n = 1 + int(choose.Below(6)); i < n; ++i) {
        const bool sequential = choose.Below(3) == 0;
        int64_t position = 0;
        switch (choose.Below(3)) {
            case 0: position = int64_t(choose.Below(uint64_t(std::max<int64_t>(total, 0)) + 1)); break;
            case 1: position = std::max<int64_t>(0, total - int64_t(choose.Below(40000))); break;
            default: position = int64_t(choose.Below(8)) * 262144 - int64_t(choose.Below(2)); break;
        }
        position = std::max<int64_t>(position, 0);
        const uint32_t frames = 1 + uint32_t(choose.Below(std::min<uint32_t>(70000, maxFrames)));
        const int32_t result =
            sequential ? imported.ImportNext(frames, out) : imported.Import(position, frames, out);
        outcomes.push_back({result, result == wave_import::resOk ? Digest(out) : 0, !sequential});
        if (plan != nullptr && i == 0 && plan->resizeAt == Moment::kAfterFirstImport)
            Resize(s.inputPath, *plan, size);
    }
    imported.Dispose();
    win32_fault::Reset();
    return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPlanBytes) return 0;
    fuzz::Session& s = fuzz::TheSession();
    const fuzz::InputScope scope(s);
    const size_t fileSize = size - kPlanBytes;
    const Plan plan = ReadPlan(data + fileSize);
    Ketch::Feature::SetMultipleSequences(false);

    Description healthyInfo{};
    Description plannedInfo{};
    win32_fault::Reset();
    const std::vector<Outcome> healthy = RunSession(s, data, fileSize, nullptr, &healthyInfo);
    const std::vector<Outcome> planned = RunSession(s, data, fileSize, &plan, &plannedInfo);
    win32_fault::Reset();
    if (healthy.size() < 2 || planned.size() != healthy.size() || !(healthyInfo == plannedInfo)) return 0;

    // Compressed audio decodes in order: once a request has failed, the
    // decoder's state differs and only the requests before it compare. An
    // uncompressed file's requests at explicit positions compare throughout;
    // sequential ones only until the first failure moved the positions apart.
    const bool compressed = (plannedInfo.accessFlags & wave_import::kAccessSequentialOnly) != 0;
    bool diverged = false;
    for (size_t i = 1; i < planned.size(); ++i) {
        const bool comparable = !diverged || (!compressed && planned[i].explicitPosition);
        if (comparable && planned[i].result == 0 && healthy[i].result == 0 &&
            planned[i].digest != healthy[i].digest) {
            std::fprintf(stderr, "fuzz_platform: request %zu delivered other audio under the plan\n", i);
            __builtin_trap();
        }
        if (planned[i].result != healthy[i].result) diverged = true;
    }
    return 0;
}
