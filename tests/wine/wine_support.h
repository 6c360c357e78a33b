// What the tests of the Windows build share: the files the Linux build made
// (make_fixtures.sh), their float references, a scratch folder, and a whole
// import through the DLL as the host application drives it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host_app/host.h"
#include "module_session.h"
#include "wave_import/wave_import.h"

namespace wine_test {

using Bytes = std::vector<uint8_t>;

inline std::string Fixture(const std::string& name) {
    return std::string(WAVE_WINE_FIXTURE_DIR) + "/" + name;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t U32(const Bytes& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t U16(const Bytes& b, std::size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Interleaved floats of a 32-bit float WAVE file, as the Linux host tool
// writes the module's output.
struct Reference {
    int channels = 0;
    std::vector<float> samples;
    int64_t frames() const { return channels == 0 ? 0 : int64_t(samples.size()) / channels; }
};

inline std::optional<Reference> ReadReference(const std::string& path) {
    const Bytes file = ReadBytes(path);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return std::nullopt;
    Reference ref;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = U32(file, at + 4);
        const std::size_t body = at + 8;
        if (size > file.size() - body) return std::nullopt;
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16) {
            if (U16(file, body + 14) != 32) return std::nullopt;
            ref.channels = U16(file, body + 2);
        } else if (std::memcmp(&file[at], "data", 4) == 0 && ref.channels > 0) {
            ref.samples.resize(size / 4);
            std::memcpy(ref.samples.data(), &file[body], ref.samples.size() * 4);
            return ref;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// Interleaved floats from planar buffers of frames frames.
inline void AppendInterleaved(const std::vector<std::vector<float>>& planar, uint32_t frames,
                              std::vector<float>& out) {
    for (uint32_t i = 0; i < frames; ++i) {
        for (const std::vector<float>& channel : planar) out.push_back(channel[i]);
    }
}

// A folder of its own under the system's temporary folder, removed after.
class ScratchFolder {
public:
    ScratchFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        if (GetTempPathW(MAX_PATH + 1, base) == 0) return;
        for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::path(base) /
                ("wine-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) +
                 "-" + std::to_string(attempt));
            if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }
    // UTF-8, as the host application takes paths.
    std::string File(const std::string& utf8Name) const {
        const std::u8string text = (path_ / std::filesystem::u8path(utf8Name)).u8string();
        return std::string(text.begin(), text.end());
    }

private:
    std::filesystem::path path_;
};

// One host and the DLL for the suite, as in the Linux build's tests.
class WineSession : public wave_test::ModuleSession {
protected:
    void SetUp() override { ASSERT_TRUE(Loaded()); }

    // Frames [position, position + frames) through selImportAudio, in
    // requests of at most `request` frames; the first failure stops it.
    int32_t ImportRange(host_app::ImportedFile& file, int64_t position, int64_t frames, uint32_t request,
                        std::vector<float>& out) {
        std::vector<std::vector<float>> planar;
        for (int64_t done = 0; done < frames;) {
            const auto n = uint32_t(std::min<int64_t>(request, frames - done));
            if (const int32_t r = file.Import(position + done, n, planar); r != wave_import::resOk) return r;
            AppendInterleaved(planar, n, out);
            done += n;
        }
        return wave_import::resOk;
    }
};

}  // namespace wine_test
