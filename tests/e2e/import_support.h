// Uncompressed WAVE files written by ffmpeg and sox, what libsndfile decodes
// from them, and the host driving the module file over them.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_app/host.h"
#include "module_session.h"
#include "riff_walk.h"
#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"
#include "wave_import/wave_import.h"

namespace wave_test {

// What the file's own bytes say about its format, read without the module.
struct StoredFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint32_t mask = 0;
    bool isFloat = false;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;
};

inline std::optional<StoredFormat> ReadStoredFormat(const std::string& path) {
    const Bytes b = ReadFile(path);
    StoredFormat f;
    bool haveFmt = false, haveData = false;
    for (const RiffChunk& chunk : TopLevelChunks(b)) {
        const uint32_t size = chunk.size;
        const std::size_t body = chunk.bodyOffset;
        if (chunk.id == "fmt " && body + 16 <= b.size()) {
            f.tag = GetU16(b, body);
            f.channels = GetU16(b, body + 2);
            f.rate = GetU32(b, body + 4);
            f.bits = GetU16(b, body + 14);
            f.isFloat = f.tag == 3;
            if (f.tag == 0xFFFE && body + 40 <= b.size()) {
                f.mask = GetU32(b, body + 20);
                f.isFloat = GetU16(b, body + 24) == 3;
            }
            haveFmt = true;
        } else if (chunk.id == "data") {
            f.dataOffset = body;
            f.dataSize = size;
            haveData = true;
        }
    }
    if (!haveFmt || !haveData) return std::nullopt;
    return f;
}

// The six outputs carry FL FR BL BR FC LFE; a file with no mask (or a plain
// format tag) keeps its channels in order, at most six. Each entry is the
// source channel of an output, -1 for silence, written out per layout the
// tools produce.
inline std::optional<std::vector<int32_t>> ExpectedLayout(const StoredFormat& f) {
    if (f.tag != 0xFFFE || f.mask == 0 || f.channels == 1 || (f.mask == 0x3 && f.channels == 2)) {
        std::vector<int32_t> identity;
        for (int32_t c = 0; c < std::min<int32_t>(f.channels, 6); ++c) identity.push_back(c);
        return identity;
    }
    static const std::map<std::pair<uint32_t, uint16_t>, std::vector<int32_t>> kLayouts = {
        {{0x0B, 3}, {0, 1, -1, -1, -1, 2}},   // FL FR LFE
        {{0x107, 4}, {0, 1, -1, -1, 2, -1}},  // FL FR FC, back centre has no output
        {{0x33, 4}, {0, 1, 2, 3, -1, -1}},    // FL FR BL BR
        {{0x37, 5}, {0, 1, 3, 4, 2, -1}},     // FL FR FC BL BR
        {{0x3F, 6}, {0, 1, 4, 5, 2, 3}},      // FL FR FC LFE BL BR
        {{0x60F, 6}, {0, 1, 4, 5, 2, 3}},     // sides in place of the back pair
        {{0x70F, 7}, {0, 1, 5, 6, 2, 3}},     // FL FR FC LFE BC SL SR
        {{0x63F, 8}, {0, 1, 4, 5, 2, 3}},     // the side pair has no output
    };
    const auto it = kLayouts.find({f.mask, f.channels});
    if (it == kLayouts.end()) return std::nullopt;
    return it->second;
}

// The sample type the host is told: "other" for encodings it has no code for.
inline uint32_t ExpectedReportedType(const StoredFormat& f) {
    using namespace wave_import;
    if (f.isFloat) return f.bits == 32 ? kReportedSampleTypeFloat32 : kReportedSampleTypeOther;
    switch (f.bits / 8) {
        case 1: return kReportedSampleTypeUInt8;
        case 2: return kReportedSampleTypeInt16;
        case 3: return kReportedSampleTypeInt24;
        case 4: return kReportedSampleTypeInt32;
    }
    return kReportedSampleTypeOther;
}

// libsndfile's decode, as the floats the module must deliver: integers come
// left-justified in 32 bits and are scaled by 2^-31 (exact, then rounded
// once); floats are read as doubles and rounded once to single precision.
struct Reference {
    int channels = 0;
    int64_t frames = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
    float at(int64_t frame, int channel) const { return samples[std::size_t(frame) * channels + channel]; }
};

inline std::optional<Reference> DecodeReference(const std::string& path, bool isFloat) {
    SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    Reference r;
    r.channels = file.info().channels;
    r.frames = file.info().frames;
    r.rate = file.info().samplerate;
    int64_t got;
    if (isFloat) {
        const std::vector<double> d = file.Read<double>();
        for (double v : d) r.samples.push_back(float(v));
        got = file.FramesIn(d);
    } else {
        const std::vector<int> v = file.Read<int>();
        for (int s : v) r.samples.push_back(float(double(s) / 2147483648.0));
        got = file.FramesIn(v);
    }
    if (got != r.frames) return std::nullopt;
    return r;
}

inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Outputs [0, n) of `out` hold reference frames from `first` on, laid out by
// `layout`; stops at the first mismatch.
inline ::testing::AssertionResult MatchesReference(const std::vector<std::vector<float>>& out,
                                                   uint32_t offset, uint32_t n, const Reference& ref,
                                                   int64_t first, const std::vector<int32_t>& layout) {
    if (out.size() != layout.size()) {
        return ::testing::AssertionFailure() << out.size() << " outputs, expected " << layout.size();
    }
    for (std::size_t c = 0; c < layout.size(); ++c) {
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t frame = first + i;
            const float want = layout[c] < 0 || frame >= ref.frames ? 0.0f : ref.at(frame, layout[c]);
            const float got = out[c][offset + i];
            if (FloatBits(got) != FloatBits(want)) {
                return ::testing::AssertionFailure()
                       << "output " << c << " frame " << frame << ": " << got << ", expected " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class ImportSession : public ModuleSession {
protected:
    std::unique_ptr<host_app::ImportedFile> OpenFile(const std::string& path) {
        auto file = std::make_unique<host_app::ImportedFile>(host(), module());
        EXPECT_EQ(file->Open(path), wave_import::resOk) << path;
        return file;
    }

    ScratchDir scratch_{"wave-import"};
};

}  // namespace wave_test
