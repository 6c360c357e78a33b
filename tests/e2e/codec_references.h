// Compressed WAVE files written by independent tools, the 16-bit samples that
// independent decoders give for them, and the same files decoded through the
// module as a host drives it.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_test_files.h"
#include "host_app/host.h"
#include "module_session.h"
#include "sndfile_reader.h"
#include "wav_builder.h"
#include "wave_import/wave_import.h"

namespace wave_test {

// Interleaved signed 16-bit samples.
struct Pcm16 {
    int channels = 0;
    std::vector<int16_t> samples;
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// 16-bit PCM with two tones per channel, a sweep and a little noise from a
// fixed seed: enough movement that every predictor and step size is used.
inline Bytes TestSignalWave(uint16_t channels, uint32_t rate, uint32_t frames) {
    Bytes data;
    uint32_t noise = 12345;
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (uint16_t c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.05;
            const double sweep = 0.2 * std::sin(2 * pi * (100.0 + 1500.0 * t) * t);
            const double v = 0.4 * std::sin(2 * pi * (330.0 + 110.0 * c) * t) +
                             0.15 * std::sin(2 * pi * (rate / 7.0) * t) + sweep + n;
            PutU16(data, uint16_t(int16_t(std::lround(v * 32767.0))));
        }
    }
    Format f;
    f.tag = 1;
    f.channels = channels;
    f.rate = rate;
    f.bits = 16;
    return SimpleWave(f, data);
}

inline std::optional<Pcm16> DecodeWithSndfile(const std::string& path) {
    SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    Pcm16 pcm;
    pcm.channels = file.info().channels;
    pcm.samples = file.Read<int16_t>();
    return pcm;
}

inline std::optional<Pcm16> RawPcm16(const std::string& rawPath, int channels) {
    const Bytes raw = ReadFile(rawPath);
    if (channels <= 0) return std::nullopt;
    Pcm16 pcm;
    pcm.channels = channels;
    pcm.samples.resize(raw.size() / 2);
    for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
        pcm.samples[i] = int16_t(uint16_t(raw[2 * i] | (raw[2 * i + 1] << 8)));
    }
    return pcm;
}

// sox without dither, so that 16-bit decoder output passes unchanged.
inline std::optional<Pcm16> DecodeWithSox(const std::string& path, const std::string& scratchRaw,
                                          int channels) {
    if (!RunQuietly("sox -D " + Quoted(path) + " -t raw -e signed-integer -b 16 -L " + Quoted(scratchRaw))) {
        return std::nullopt;
    }
    return RawPcm16(scratchRaw, channels);
}

inline std::optional<Pcm16> DecodeWithFfmpeg(const std::string& path, const std::string& scratchRaw,
                                             int channels) {
    if (!RunQuietly("ffmpeg -v error -nostdin -y -i " + Quoted(path) + " -f s16le -c:a pcm_s16le " +
                    Quoted(scratchRaw))) {
        return std::nullopt;
    }
    return RawPcm16(scratchRaw, channels);
}

// A float the module delivered, back to the 16-bit sample it came from; the
// module scales by 2^-15, so anything but an integer in range is a fault.
inline std::optional<int16_t> ToPcm16(float value) {
    const double scaled = double(value) * 32768.0;
    if (scaled != std::floor(scaled) || scaled < -32768.0 || scaled > 32767.0) return std::nullopt;
    return int16_t(scaled);
}

// Appends planar floats to interleaved 16-bit samples; false (and a test
// failure) at the first float that is not a 16-bit sample.
inline bool AppendPcm16(const std::vector<std::vector<float>>& planar, uint32_t frames, Pcm16& out) {
    for (uint32_t i = 0; i < frames; ++i) {
        for (const std::vector<float>& channel : planar) {
            const std::optional<int16_t> s = ToPcm16(channel[i]);
            if (!s) {
                ADD_FAILURE() << "frame " << out.frames() << ": " << channel[i]
                              << " is not a 16-bit sample scaled by 2^-15";
                return false;
            }
            out.samples.push_back(*s);
        }
    }
    return true;
}

// The first frame at which two decodes differ, or -1 when they agree over
// their common length.
inline int64_t FirstDifference(const Pcm16& a, const Pcm16& b) {
    const std::size_t n = std::min(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a.samples[i] != b.samples[i]) return int64_t(i) / std::max(a.channels, 1);
    }
    return -1;
}

class CodecSession : public ModuleSession {
protected:
    void SetUp() override {
        ASSERT_TRUE(Loaded());
        ASSERT_TRUE(scratch_.ok());
    }

    std::string File(const std::string& name) const { return scratch_.File(name); }

    // Writes the test signal and runs `command` with {in} and {out} replaced;
    // the path of the tool's output, or empty when the tool failed.
    std::string Encode(const std::string& name, uint16_t channels, uint32_t rate, uint32_t frames,
                       std::string command) const {
        const std::string in = File(name + ".src.wav");
        const std::string out = File(name + ".wav");
        if (!WriteFile(in, TestSignalWave(channels, rate, frames))) return {};
        for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, {"{out}", out}}) {
            for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
                command.replace(at, key.size(), Quoted(value));
            }
        }
        return wave_test::RunQuietly(command) ? out : std::string();
    }

    std::unique_ptr<host_app::ImportedFile> OpenFile(const std::string& path, int32_t* described) {
        auto file = std::make_unique<host_app::ImportedFile>(host(), module());
        const int32_t opened = file->Open(path);
        *described = opened == wave_import::resOk ? file->Describe() : opened;
        return file;
    }

    // frames 16-bit frames through selImportAudioNext in requests of
    // `request` frames; the first non-zero result stops it.
    static int32_t ImportNextPcm(host_app::ImportedFile& file, int64_t frames, uint32_t request, Pcm16& out) {
        out.channels = int(file.Info().channelCount);
        std::vector<std::vector<float>> planar;
        for (int64_t done = 0; done < frames;) {
            const uint32_t n = uint32_t(std::min<int64_t>(request, frames - done));
            if (const int32_t r = file.ImportNext(n, planar); r != wave_import::resOk) return r;
            if (!AppendPcm16(planar, n, out)) return -1;
            done += n;
        }
        return wave_import::resOk;
    }

    static int32_t ImportPcm(host_app::ImportedFile& file, int64_t position, uint32_t frames, Pcm16& out) {
        out.channels = int(file.Info().channelCount);
        std::vector<std::vector<float>> planar;
        if (const int32_t r = file.Import(position, frames, planar); r != wave_import::resOk) return r;
        return AppendPcm16(planar, frames, out) ? wave_import::resOk : -1;
    }

private:
    ScratchDir scratch_;
};

}  // namespace wave_test
