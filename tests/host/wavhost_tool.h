// What the wavhost tests share: a run's exit code and output, and
// libsndfile's reading of a file as floats.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sndfile_reader.h"
#include "tool_runner.h"

namespace wave_test {

struct Output {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct Audio {
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved
    sf_count_t Frames() const { return channels ? sf_count_t(samples.size() / channels) : 0; }
};

// Runs a shell command line; its stderr goes through errPath and comes back
// apart from its stdout.
inline Output RunShell(const std::string& command, const std::string& errPath) {
    const ToolOutput run = RunCapturing(command + " 2>'" + errPath + "'");
    Output result{run.exitCode, run.out, {}};
    std::ifstream err(errPath);
    result.err.assign(std::istreambuf_iterator<char>(err), {});
    return result;
}

// libsndfile's reading of a file, as floats.
inline Audio ReadWithSndfile(const std::string& path) {
    Audio audio;
    SndfileReader file(path);
    if (!file.ok()) {
        ADD_FAILURE() << "libsndfile cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.channels = file.info().channels;
    audio.rate = file.info().samplerate;
    audio.format = file.info().format;
    audio.samples = file.Read<float>();
    EXPECT_EQ(audio.Frames(), file.info().frames);
    return audio;
}

}  // namespace wave_test
