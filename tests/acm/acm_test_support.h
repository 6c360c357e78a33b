// Shared by the codec manager tests: files written by independent tools in a
// private temporary directory, a RIFF walker for them, the reference
// decoders, and the importer's way of driving a conversion stream.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acm/acm.h"
#include "riff_walk.h"
#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace acm_test {

using wave_test::Bytes;
using Samples = std::vector<int16_t>;

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) { return U16(p) | (uint32_t(U16(p + 2)) << 16); }

inline const WAVEFORMATEX* AsFormat(const Bytes& fmt) {
    return reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
}

// A temporary directory that lives as long as the test program.
inline const std::filesystem::path& ScratchDir() {
    static const wave_test::ScratchDir made("acm_tests");
    if (!made.ok()) std::abort();
    static const std::filesystem::path dir(made.path());
    return dir;
}

inline std::string ScratchPath(const std::string& name) { return (ScratchDir() / name).string(); }

using wave_test::Quoted;
using wave_test::RunQuietly;

// The sox-synthesised signal every coded file starts from.
inline std::string SynthSource(uint32_t rate, uint32_t channels, double seconds) {
    std::string path = ScratchPath("src_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
                                   std::to_string(int(seconds * 1000)) + ".wav");
    if (std::filesystem::exists(path)) return path;
    // -R: the same dither every run, so a failure repeats.
    std::string command = "sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                          " -b 16 " + Quoted(path) + " synth " + std::to_string(seconds) +
                          " sine 440 sine 660 gain -3";
    if (!RunQuietly(command)) return "";
    return path;
}

// The pieces of a WAVE file a codec test needs.
struct WaveFile {
    Bytes fmt;   // "fmt " body, at least 18 bytes (cbSize 0 where absent)
    Bytes data;  // "data" body
};

// Walks the top-level chunks of a RIFF WAVE image. False when either chunk
// is missing or runs past the end.
inline bool ParseWave(const Bytes& file, WaveFile* out) {
    bool haveFmt = false, haveData = false;
    for (const wave_test::RiffChunk& chunk : wave_test::TopLevelChunks(file)) {
        if (chunk.size > file.size() - chunk.bodyOffset) return false;
        Bytes body(file.begin() + chunk.bodyOffset, file.begin() + chunk.bodyOffset + chunk.size);
        if (chunk.id == "fmt ") {
            out->fmt = body;
            if (out->fmt.size() < sizeof(WAVEFORMATEX)) out->fmt.resize(sizeof(WAVEFORMATEX), 0);
            haveFmt = true;
        } else if (chunk.id == "data") {
            out->data = body;
            haveData = true;
        }
    }
    return haveFmt && haveData;
}

inline bool LoadWave(const std::string& path, WaveFile* out) {
    return ParseWave(wave_test::ReadFile(path), out);
}

inline Bytes WaveImage(const Bytes& fmt, const Bytes& data) {
    return wave_test::List("RIFF", "WAVE", {wave_test::Chunk("fmt ", fmt), wave_test::Chunk("data", data)});
}

// Reference decodes.

inline Samples SndfileDecode(const std::string& path) {
    wave_test::SndfileReader file(path);
    return file.ok() ? file.Read<int16_t>() : Samples{};
}

// libsndfile over a WAVE image in memory.
inline Samples SndfileDecode(const Bytes& image) {
    struct Cursor {
        const Bytes* bytes;
        sf_count_t at;
    } cursor{&image, 0};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) -> sf_count_t { return sf_count_t(static_cast<Cursor*>(u)->bytes->size()); };
    io.seek = [](sf_count_t offset, int whence, void* u) -> sf_count_t {
        auto* c = static_cast<Cursor*>(u);
        sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c->at : sf_count_t(c->bytes->size());
        c->at = base + offset;
        return c->at;
    };
    io.read = [](void* ptr, sf_count_t count, void* u) -> sf_count_t {
        auto* c = static_cast<Cursor*>(u);
        sf_count_t size = sf_count_t(c->bytes->size());
        sf_count_t n = c->at >= size ? 0 : std::min(count, size - c->at);
        std::memcpy(ptr, c->bytes->data() + c->at, size_t(n));
        c->at += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* u) -> sf_count_t { return static_cast<Cursor*>(u)->at; };
    wave_test::SndfileReader file(io, &cursor);
    return file.ok() ? file.Read<int16_t>() : Samples{};
}

inline Samples ReadRawShorts(const std::string& path) {
    Bytes raw = wave_test::ReadFile(path);
    Samples out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(U16(raw.data() + 2 * i));
    return out;
}

inline Samples SoxDecode(const std::string& path) {
    std::string raw = path + ".sox.raw";
    if (!RunQuietly("sox " + Quoted(path) + " -t raw -e signed -b 16 -L " + Quoted(raw))) return {};
    return ReadRawShorts(raw);
}

inline Samples FfmpegDecode(const std::string& path) {
    std::string raw = path + ".ffmpeg.raw";
    if (!RunQuietly("ffmpeg -nostdin -y -loglevel error -i " + Quoted(path) + " -f s16le -acodec pcm_s16le " +
                    Quoted(raw)))
        return {};
    return ReadRawShorts(raw);
}

// Format chunks built in code.

inline Bytes FormatBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                         const Bytes& extension = {}, uint32_t avgBytes = 0) {
    Bytes b;
    wave_test::PutU16(b, tag);
    wave_test::PutU16(b, channels);
    wave_test::PutU32(b, rate);
    wave_test::PutU32(b, avgBytes ? avgBytes : rate);
    wave_test::PutU16(b, blockAlign);
    wave_test::PutU16(b, bits);
    wave_test::PutU16(b, uint16_t(extension.size()));
    b.insert(b.end(), extension.begin(), extension.end());
    return b;
}

// The seven coefficient pairs every MS ADPCM encoder writes.
inline const std::vector<std::pair<int16_t, int16_t>>& StandardMsCoefficients() {
    static const std::vector<std::pair<int16_t, int16_t>> pairs = {
        {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    return pairs;
}

inline Bytes MsAdpcmExtension(
    uint16_t samplesPerBlock,
    const std::vector<std::pair<int16_t, int16_t>>& pairs = StandardMsCoefficients()) {
    Bytes b;
    wave_test::PutU16(b, samplesPerBlock);
    wave_test::PutU16(b, uint16_t(pairs.size()));
    for (auto [first, second] : pairs) {
        wave_test::PutU16(b, uint16_t(first));
        wave_test::PutU16(b, uint16_t(second));
    }
    return b;
}

inline Bytes U16Extension(uint16_t v) {
    Bytes b;
    wave_test::PutU16(b, v);
    return b;
}

// Samples per block as the block layouts define them.
inline uint16_t MsSamplesPerBlock(uint16_t channels, uint16_t align) {
    return uint16_t((align - 7 * channels) * 2 / channels + 2);
}
inline uint16_t ImaSamplesPerBlock(uint16_t channels, uint16_t align) {
    return uint16_t((align - 4 * channels) * 2 / channels + 1);
}

inline Bytes MsAdpcmFormat(uint16_t channels, uint16_t align, uint32_t rate = 22050) {
    return FormatBytes(WAVE_FORMAT_ADPCM, channels, rate, align, 4,
                       MsAdpcmExtension(MsSamplesPerBlock(channels, align)));
}
inline Bytes ImaAdpcmFormat(uint16_t channels, uint16_t align, uint32_t rate = 22050) {
    return FormatBytes(WAVE_FORMAT_IMA_ADPCM, channels, rate, align, 4,
                       U16Extension(ImaSamplesPerBlock(channels, align)));
}
inline Bytes G711Format(uint16_t tag, uint16_t channels, uint32_t rate = 8000) {
    return FormatBytes(tag, channels, rate, channels, 8);
}
inline Bytes GsmFormat(uint32_t rate = 8000) {
    return FormatBytes(WAVE_FORMAT_GSM610, 1, rate, 65, 0, U16Extension(320));
}
inline Bytes Mp3Format(uint16_t channels, uint32_t rate) {
    Bytes ext(12, 0);  // MPEGLAYER3WAVEFORMAT's fields; decoding needs none of them
    return FormatBytes(WAVE_FORMAT_MPEGLAYER3, channels, rate, 1, 0, ext);
}
// fwHeadLayer: 1, 2 or 4 for layers 1, 2, 3; absent when 0.
inline Bytes MpegFormat(uint16_t channels, uint32_t rate, uint16_t headLayer) {
    Bytes ext;
    if (headLayer) {
        ext.assign(22, 0);
        ext[0] = uint8_t(headLayer);
    }
    return FormatBytes(WAVE_FORMAT_MPEG, channels, rate, 1, 0, ext);
}

// Deterministic filler bytes.
inline Bytes NoiseBytes(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return b;
}

// Driving a stream.

struct StreamCloser {
    HACMSTREAM stream = nullptr;
    ~StreamCloser() {
        if (stream) acmStreamClose(stream, 0);
    }
};

// The decode format the importer asks for: tag and bit depth fixed, 16 bytes.
inline MMRESULT SuggestPcm(const Bytes& fmt, WAVEFORMATEX* pcm) {
    *pcm = WAVEFORMATEX{};
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    pcm->wBitsPerSample = 16;
    return acmFormatSuggest(nullptr, AsFormat(fmt), pcm, 16,
                            ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE);
}

inline MMRESULT OpenDecoder(const Bytes& fmt, HACMSTREAM* stream, WAVEFORMATEX* pcm = nullptr) {
    WAVEFORMATEX local;
    WAVEFORMATEX* target = pcm ? pcm : &local;
    if (MMRESULT r = SuggestPcm(fmt, target); r != MMSYSERR_NOERROR) return r;
    return acmStreamOpen(stream, nullptr, AsFormat(fmt), target, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
}

constexpr uint32_t kConvertFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
// Bytes after every destination that a conversion must leave alone.
constexpr size_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xA5;

struct Converted {
    MMRESULT result = MMSYSERR_ERROR;
    uint32_t consumed = 0;
    Bytes output;               // exactly cbDstLengthUsed bytes
    bool canaryIntact = false;  // nothing written past cbDstLength
};

// One prepare, convert, unprepare round over a source of exactly its own
// size (so a read past it is a heap overflow) into a guarded destination.
inline Converted ConvertOnce(HACMSTREAM stream, const uint8_t* src, uint32_t srcLength, uint32_t dstCapacity,
                             uint32_t flags = kConvertFlags) {
    Converted c;
    std::unique_ptr<uint8_t[]> source(new uint8_t[srcLength ? srcLength : 1]);
    if (srcLength) std::memcpy(source.get(), src, srcLength);
    Bytes destination(dstCapacity + kCanaryBytes, kCanary);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source.get();
    header.cbSrcLength = srcLength;
    header.pbDst = destination.data();
    header.cbDstLength = dstCapacity;
    c.result = acmStreamPrepareHeader(stream, &header, 0);
    if (c.result != MMSYSERR_NOERROR) return c;
    c.result = acmStreamConvert(stream, &header, flags);
    MMRESULT unprepared = acmStreamUnprepareHeader(stream, &header, 0);
    if (c.result == MMSYSERR_NOERROR) c.result = unprepared;
    c.consumed = header.cbSrcLengthUsed;
    c.output.assign(destination.begin(), destination.begin() + std::min(header.cbDstLengthUsed, dstCapacity));
    c.canaryIntact = header.cbDstLengthUsed <= dstCapacity;
    for (size_t i = dstCapacity; i < destination.size(); ++i) c.canaryIntact &= destination[i] == kCanary;
    return c;
}

inline Samples ToSamples(const Bytes& pcm) {
    Samples s(pcm.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(U16(pcm.data() + 2 * i));
    return s;
}

// One conversion of a run of the importer's loop.
struct Step {
    uint32_t sourceOffset;
    Bytes source;  // the bytes the conversion consumed, padding included
    Samples samples;
};

struct ImporterRun {
    uint32_t sourceBlockBytes = 0;
    uint32_t decodedBlockBytes = 0;
    std::vector<Step> steps;
    Samples samples;  // every step's output in order
};

// Decodes data as the importer does: block sizes from acmStreamSize (one
// codec block for the ADPCM tags, else the source bytes for targetPcmBytes),
// each block read from where the previous conversion stopped, a short final
// block padded with zeros when the first preparation refuses it, prepared
// twice, converted with BLOCKALIGN|START|END and unprepared.
inline void DecodeLikeImporter(const WaveFile& wave, uint32_t targetPcmBytes, ImporterRun* run) {
    const WAVEFORMATEX* format = AsFormat(wave.fmt);
    StreamCloser s;
    ASSERT_EQ(OpenDecoder(wave.fmt, &s.stream), MMSYSERR_NOERROR);
    uint16_t tag = format->wFormatTag;
    if (tag == WAVE_FORMAT_ADPCM || tag == WAVE_FORMAT_IMA_ADPCM) {
        run->sourceBlockBytes = format->nBlockAlign;
        ASSERT_EQ(
            acmStreamSize(s.stream, format->nBlockAlign, &run->decodedBlockBytes, ACM_STREAMSIZEF_SOURCE),
            MMSYSERR_NOERROR);
    } else {
        run->decodedBlockBytes = targetPcmBytes;
        ASSERT_EQ(
            acmStreamSize(s.stream, targetPcmBytes, &run->sourceBlockBytes, ACM_STREAMSIZEF_DESTINATION),
            MMSYSERR_NOERROR);
    }
    ASSERT_GT(run->sourceBlockBytes, 0u);

    uint32_t offset = 0;
    while (offset < wave.data.size()) {
        uint32_t read = std::min<uint32_t>(run->sourceBlockBytes, uint32_t(wave.data.size() - offset));
        Bytes source(run->sourceBlockBytes, 0);
        std::memcpy(source.data(), wave.data.data() + offset, read);
        Bytes destination(run->decodedBlockBytes + kCanaryBytes, kCanary);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = source.data();
        header.cbSrcLength = read;
        header.pbDst = destination.data();
        header.cbDstLength = run->decodedBlockBytes;
        if (acmStreamPrepareHeader(s.stream, &header, 0) != MMSYSERR_NOERROR && read < run->sourceBlockBytes)
            header.cbSrcLength = run->sourceBlockBytes;
        ASSERT_EQ(acmStreamPrepareHeader(s.stream, &header, 0), MMSYSERR_NOERROR) << "at " << offset;
        ASSERT_EQ(acmStreamConvert(s.stream, &header, kConvertFlags), MMSYSERR_NOERROR) << "at " << offset;
        ASSERT_EQ(acmStreamUnprepareHeader(s.stream, &header, 0), MMSYSERR_NOERROR);
        ASSERT_LE(header.cbSrcLengthUsed, header.cbSrcLength);
        ASSERT_LE(header.cbDstLengthUsed, header.cbDstLength);
        for (size_t i = run->decodedBlockBytes; i < destination.size(); ++i)
            ASSERT_EQ(destination[i], kCanary) << "written past cbDstLength at " << offset;
        // No whole unit left: the end of the stream.
        if (header.cbSrcLengthUsed == 0) break;
        destination.resize(header.cbDstLengthUsed);
        Step step{offset, Bytes(source.begin(), source.begin() + header.cbSrcLengthUsed),
                  ToSamples(destination)};
        run->samples.insert(run->samples.end(), step.samples.begin(), step.samples.end());
        run->steps.push_back(std::move(step));
        offset += header.cbSrcLengthUsed;
    }
}

// The whole data in one conversion.
inline Samples DecodeWhole(const WaveFile& wave) {
    StreamCloser s;
    if (OpenDecoder(wave.fmt, &s.stream) != MMSYSERR_NOERROR) return {};
    uint32_t capacity = 0;
    if (acmStreamSize(s.stream, uint32_t(wave.data.size()), &capacity, ACM_STREAMSIZEF_SOURCE) !=
        MMSYSERR_NOERROR)
        return {};
    Converted c = ConvertOnce(s.stream, wave.data.data(), uint32_t(wave.data.size()), capacity);
    EXPECT_TRUE(c.canaryIntact);
    if (c.result != MMSYSERR_NOERROR) return {};
    return ToSamples(c.output);
}

// Index of the first difference, or -1 when a and b are equal.
inline long FirstDifference(const Samples& a, const Samples& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

}  // namespace acm_test

namespace acm_test {

// An MP3 stream in a WAVE file written by ffmpeg with LAME; empty when the
// encoder is missing.
inline WaveFile FfmpegMp3(uint32_t rate, uint32_t channels, const char* bitrate, double seconds) {
    WaveFile w;
    if (!RunQuietly("ffmpeg -hide_banner -encoders | grep -qw libmp3lame")) return w;
    std::string source = SynthSource(rate, channels, seconds);
    std::string path = ScratchPath("lame_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
                                   bitrate + "_" + std::to_string(int(seconds * 1000)) + ".wav");
    if (source.empty() ||
        !RunQuietly("ffmpeg -nostdin -y -loglevel error -i " + Quoted(source) + " -c:a libmp3lame -b:a " +
                    bitrate + " " + Quoted(path)) ||
        !LoadWave(path, &w))
        return WaveFile{};
    return w;
}

}  // namespace acm_test
