// Independent readers for the editing tests: libsndfile and ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit_test_files.h"
#include "sndfile_reader.h"

namespace wave_test {

// Interleaved samples as libsndfile reads them, from frame start on.
struct SndAudio {
    int channels = 0;
    int64_t frames = 0;  // of the whole file
    std::vector<double> samples;
};

inline std::optional<SndAudio> ReadWithSndfile(const std::string& path, int64_t start = 0,
                                               int64_t count = -1) {
    SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    SndAudio audio;
    audio.channels = file.info().channels;
    audio.frames = file.info().frames;
    if (count < 0) count = audio.frames - start;
    if (start > 0 && !file.Seek(start)) return std::nullopt;
    audio.samples = file.Read<double>(count);
    return audio;
}

// The raw interleaved bytes ffmpeg decodes a file to, as signed 32-bit
// little-endian samples; empty when ffmpeg refuses the file.
inline Bytes DecodeWithFfmpeg(const std::string& path, const std::string& scratchRaw) {
    if (!RunQuietly("ffmpeg -v error -nostdin -y -i " + Quoted(path) + " -f s32le -c:a pcm_s32le " +
                    Quoted(scratchRaw))) {
        return {};
    }
    return ReadFile(scratchRaw);
}

// A file's audio as libsndfile reads it and the bytes ffmpeg decodes it to,
// taken before an edit.
struct AudioSnapshot {
    SndAudio sndfile;
    Bytes ffmpeg;
};

inline std::optional<AudioSnapshot> SnapshotAudio(const std::string& path, const std::string& scratchRaw) {
    std::optional<SndAudio> sndfile = ReadWithSndfile(path);
    Bytes ffmpeg = DecodeWithFfmpeg(path, scratchRaw);
    if (!sndfile || ffmpeg.empty()) return std::nullopt;
    return AudioSnapshot{std::move(*sndfile), std::move(ffmpeg)};
}

// After an edit that must leave the audio alone: libsndfile reads the same
// frames, ffmpeg decodes the same bytes, and sox still reads the file.
inline ::testing::AssertionResult AudioLeftAlone(const std::string& path, const AudioSnapshot& before,
                                                 const std::string& scratchRaw) {
    const std::optional<SndAudio> after = ReadWithSndfile(path);
    if (!after) return ::testing::AssertionFailure() << "libsndfile no longer reads the file";
    if (after->frames != before.sndfile.frames) {
        return ::testing::AssertionFailure()
               << after->frames << " frames, " << before.sndfile.frames << " before";
    }
    if (after->samples != before.sndfile.samples) {
        return ::testing::AssertionFailure() << "libsndfile reads other samples";
    }
    if (DecodeWithFfmpeg(path, scratchRaw) != before.ffmpeg) {
        return ::testing::AssertionFailure() << "ffmpeg decodes other bytes";
    }
    if (!RunQuietly("sox " + Quoted(path) + " -n"))
        return ::testing::AssertionFailure() << "sox refuses the file";
    return ::testing::AssertionSuccess();
}

// One tag of the file as ffprobe reads it ("title", "time_reference");
// empty when ffprobe has none or refuses the file.
inline std::string FfprobeTag(const std::string& path, const std::string& tag, const std::string& scratch) {
    if (!RunQuietly("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 -o " +
                    Quoted(scratch) + " " + Quoted(path))) {
        return {};
    }
    const Bytes out = ReadFile(scratch);
    std::string text(out.begin(), out.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The bext time reference libsndfile reads; nullopt without one.
inline std::optional<uint64_t> SndfileTimeReference(const std::string& path) {
    SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    SF_BROADCAST_INFO bext{};
    const bool has = sf_command(file.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
    if (!has) return std::nullopt;
    return (uint64_t(bext.time_reference_high) << 32) | bext.time_reference_low;
}

}  // namespace wave_test
