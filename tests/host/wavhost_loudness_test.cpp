// wavhost's loudness (info --loudness, meta and timecode --write-loudness)
// against ffmpeg's own EBU R 128 meter on files ffmpeg and sox write.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "riff_walk.h"
#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace {

using Json = nlohmann::json;

std::string Wavhost(const std::string& arguments) {
    return std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments;
}

// ffmpeg's summary: integrated loudness, range, sample and true peak.
struct Reference {
    double integrated, range, samplePeak, truePeak;
};

// The figure after label in the summary's section (its heading, such as
// "True peak:"); the summary follows the per-frame lines.
std::optional<double> SummaryFigure(const std::string& log, const std::string& section,
                                    const std::string& label) {
    const std::size_t summary = log.rfind("Summary:");
    if (summary == std::string::npos) return std::nullopt;
    const std::size_t heading = log.find(section, summary);
    if (heading == std::string::npos) return std::nullopt;
    const std::size_t at = log.find(label, heading + section.size());
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(log.c_str() + at + label.size(), nullptr);
}

std::optional<Reference> FfmpegLoudness(const std::string& path) {
    const std::string log =
        wave_test::RunCapturing("ffmpeg -hide_banner -nostats -nostdin -i " + wave_test::Quoted(path) +
                                " -af ebur128=peak=true+sample:framelog=verbose -f null - 2>&1")
            .out;
    const auto i = SummaryFigure(log, "Integrated loudness:", "I:");
    const auto lra = SummaryFigure(log, "Loudness range:", "LRA:");
    const auto sample = SummaryFigure(log, "Sample peak:", "Peak:");
    const auto truePeak = SummaryFigure(log, "True peak:", "Peak:");
    if (!i || !lra || !sample || !truePeak) return std::nullopt;
    return Reference{*i, *lra, *sample, *truePeak};
}

Json InfoJson(const std::string& path) {
    const auto out = wave_test::RunCapturing(Wavhost("info --loudness --json " + wave_test::Quoted(path)));
    return Json::parse(out.out, nullptr, false);
}

struct Case {
    const char* name;
    const char* command;  // writes $OUT
    // ffmpeg's true peak of a 96 kHz file falls below its own sample peak,
    // which no true peak can: there the sample peak is the reference (a
    // signal below 3 kHz has no inter-sample peak worth 0.1 dB at 96 kHz).
    bool samplePeakReference;
    // Oversampling filters differ in the inter-sample peaks they find in
    // broadband noise (up to a quarter dB between these two meters); tones
    // agree within the common tolerance.
    double truePeakTolerance;
};

// Level changes over time give each file a loudness range worth comparing;
// the 5.1 file weights its surround channels and leaves out its LFE, and the
// 7.1 file's side pair counts as surrounds too.
// clang-format off
const Case kCases[] = {
    {"stereo_s24_48k", "ffmpeg -v error -nostdin -y -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*0.13*t))|0.2*sin(2*PI*660*t):s=48000:d=25'\" -c:a pcm_s24le $OUT", false, 0},
    {"surround_51_s16", "ffmpeg -v error -nostdin -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*200*t)*(1+0.8*sin(2*PI*0.1*t))|0.2*sin(2*PI*300*t)|0.25*sin(2*PI*500*t)|0.5*sin(2*PI*50*t)|0.1*sin(2*PI*700*t)|0.15*sin(2*PI*900*t):c=5.1:s=48000:d=20'\" -c:a pcm_s16le $OUT", false, 0},
    // SL and SR reach the host only through the mono streams.
    {"surround_71_s16", "ffmpeg -v error -nostdin -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*200*t)*(1+0.8*sin(2*PI*0.1*t))|0.2*sin(2*PI*300*t)|0.25*sin(2*PI*500*t)|0.5*sin(2*PI*50*t)|0.1*sin(2*PI*700*t)|0.15*sin(2*PI*900*t)|0.3*sin(2*PI*1100*t)*(1+0.5*sin(2*PI*0.2*t))|0.25*sin(2*PI*1300*t):c=7.1:s=48000:d=20'\" -c:a pcm_s16le $OUT", false, 0},
    {"mono_noise_44k", "sox -R -n -r 44100 -c 1 -b 16 $OUT synth 30 pinknoise tremolo 0.03 40 gain -6", false, 0.3},
    {"stereo_float_96k", "sox -n -r 96000 -c 2 -b 32 -e floating-point $OUT synth 10 sine 1000-3000 sine 97 tremolo 0.3 60", true, 0},
};
// clang-format on

class WavhostLoudness : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    std::string Write(const Case& c) {
        const std::string path = scratch_.path() + "/" + c.name + ".wav";
        std::string command = c.command;
        command.replace(command.find("$OUT"), 4, wave_test::Quoted(path));
        EXPECT_TRUE(wave_test::RunQuietly(command)) << command;
        return path;
    }
    wave_test::ScratchDir scratch_;
};

// ffmpeg prints one decimal, so its figures stand up to 0.05 from the value
// it measured: the agreement asked for is 0.1 beyond that.
constexpr double kTolerance = 0.1 + 0.05;

TEST_P(WavhostLoudness, AgreesWithFfmpeg) {
    const std::string path = Write(GetParam());
    const auto reference = FfmpegLoudness(path);
    ASSERT_TRUE(reference.has_value());
    const Json info = InfoJson(path);
    ASSERT_TRUE(info.contains("loudness")) << info.dump();
    const Json& l = info["loudness"];
    EXPECT_NEAR(l["integrated_lufs"].get<double>(), reference->integrated, kTolerance);
    EXPECT_NEAR(l["range_lu"].get<double>(), reference->range, kTolerance);
    const double peak = GetParam().samplePeakReference ? reference->samplePeak : reference->truePeak;
    EXPECT_NEAR(l["true_peak_dbtp"].get<double>(), peak, std::max(kTolerance, GetParam().truePeakTolerance));
    EXPECT_GE(l["true_peak_dbtp"].get<double>(), reference->samplePeak - 0.05);
    // The maxima bound the integrated figure from above.
    EXPECT_GE(l["max_short_term_lufs"].get<double>(), l["integrated_lufs"].get<double>());
    EXPECT_GE(l["max_momentary_lufs"].get<double>(), l["max_short_term_lufs"].get<double>() - 0.01);
}

INSTANTIATE_TEST_SUITE_P(Files, WavhostLoudness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both commands that store the loudness, run as a user runs them.
class WavhostWriteLoudness : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    std::string Path(const std::string& name) const { return scratch_.path() + "/" + name; }
    std::string WriteLoudness(const std::string& path) const {
        return Wavhost(std::string(GetParam()) + " " + wave_test::Quoted(path) + " --write-loudness");
    }
    wave_test::ScratchDir scratch_;
};

INSTANTIATE_TEST_SUITE_P(Commands, WavhostWriteLoudness, ::testing::Values("meta", "timecode"),
                         [](const auto& info) { return std::string(info.param); });

int16_t FieldAt(const wave_test::Bytes& file, const wave_test::RiffChunk& bext, std::size_t at) {
    return int16_t(wave_test::GetU16(file, bext.bodyOffset + at));
}

// The bext chunk readers take: the first one, as the tests' own walk finds it.
std::optional<wave_test::RiffChunk> Bext(const wave_test::Bytes& file) {
    return wave_test::FindChunk(file, "bext");
}

TEST_P(WavhostWriteLoudness, UpgradesAnOlderExtensionAndKeepsItsFields) {
    const std::string path = Path("take.wav");
    ASSERT_TRUE(wave_test::RunQuietly(
        "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=1000:d=6:r=48000' -c:a pcm_s16le -write_bext 1 "
        "-metadata description='a take' -metadata originator='desk 3' " +
        wave_test::Quoted(path)));
    const auto before = wave_test::ReadFile(path);
    const auto oldBext = Bext(before);
    ASSERT_TRUE(oldBext.has_value());
    ASSERT_LT(wave_test::GetU16(before, oldBext->bodyOffset + 346), 2);
    const auto audioBefore = wave_test::SndfileReader(path).Read<short>();

    ASSERT_TRUE(wave_test::RunQuietly(WriteLoudness(path)));
    const Json measured = InfoJson(path)["loudness"];
    const auto after = wave_test::ReadFile(path);
    const auto bext = Bext(after);
    ASSERT_TRUE(bext.has_value());
    EXPECT_EQ(wave_test::GetU16(after, bext->bodyOffset + 346), 2);
    EXPECT_EQ(FieldAt(after, *bext, 412),
              int16_t(std::lround(measured["integrated_lufs"].get<double>() * 100)));
    EXPECT_EQ(FieldAt(after, *bext, 414), int16_t(std::lround(measured["range_lu"].get<double>() * 100)));
    EXPECT_EQ(FieldAt(after, *bext, 416),
              int16_t(std::lround(measured["true_peak_dbtp"].get<double>() * 100)));
    // ffmpeg's sine has an amplitude of 1/8; a full-scale 1 kHz sine in one
    // channel reads -3.01 LUFS, the weighting's reference point.
    EXPECT_NEAR(FieldAt(after, *bext, 412) / 100.0, 20 * std::log10(0.125) - 3.01, 0.05);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[bext->bodyOffset])), "a take");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[bext->bodyOffset + 256])), "desk 3");
    EXPECT_EQ(wave_test::SndfileReader(path).Read<short>(), audioBefore);
    const std::string probe = wave_test::RunCapturing(
                                  "ffprobe -v error -show_entries format_tags=comment "
                                  "-of default=nw=1:nk=1 " +
                                  wave_test::Quoted(path))
                                  .out;
    EXPECT_EQ(probe, "a take\n");
    // info words the stored figures beside the extension's other fields.
    char line[96];
    std::snprintf(line, sizeof line,
                  "  Loudness    : integrated %.2f LUFS, range %.2f LU, true peak %.2f dBTP",
                  FieldAt(after, *bext, 412) / 100.0, FieldAt(after, *bext, 414) / 100.0,
                  FieldAt(after, *bext, 416) / 100.0);
    const std::string text = wave_test::RunCapturing(Wavhost("info " + wave_test::Quoted(path))).out;
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_P(WavhostWriteLoudness, GivesAFileWithoutAnExtensionOneAndMarksWhatSilenceLacks) {
    const std::string path = Path("quiet.wav");
    // Digital silence: no gated block, so no integrated loudness.
    ASSERT_TRUE(
        wave_test::RunQuietly("sox -n -r 48000 -c 2 -b 16 -D " + wave_test::Quoted(path) + " trim 0 4"));
    ASSERT_FALSE(Bext(wave_test::ReadFile(path)).has_value());
    ASSERT_TRUE(wave_test::RunQuietly(WriteLoudness(path)));
    const auto after = wave_test::ReadFile(path);
    const auto bext = Bext(after);
    ASSERT_TRUE(bext.has_value());
    EXPECT_GE(bext->size, 602u);
    EXPECT_EQ(wave_test::GetU16(after, bext->bodyOffset + 346), 2);
    EXPECT_EQ(FieldAt(after, *bext, 412), 0x7FFF);
    EXPECT_EQ(FieldAt(after, *bext, 416), 0x7FFF);
    EXPECT_TRUE(InfoJson(path)["loudness"]["integrated_lufs"].is_null());
}

TEST_P(WavhostWriteLoudness, AStreamShorterThanAWindowHasNoFigureForIt) {
    // A second of speech fills the 400 ms window but not the 3 s one: its
    // short-term maximum is unknown, never the loudness of a window padded
    // with silence (which would read below the integrated loudness).
    const std::string path = Path("hello.wav");
    ASSERT_TRUE(wave_test::RunQuietly("sox -n -r 22050 -c 1 -b 16 " + wave_test::Quoted(path) +
                                      " synth 1.2 sine 300 tremolo 3 60"));
    const Json l = InfoJson(path)["loudness"];
    ASSERT_TRUE(l["integrated_lufs"].is_number()) << l.dump();
    EXPECT_TRUE(l["max_short_term_lufs"].is_null()) << l.dump();
    EXPECT_GE(l["max_momentary_lufs"].get<double>(), l["integrated_lufs"].get<double>());
    ASSERT_TRUE(wave_test::RunQuietly(WriteLoudness(path)));
    const auto after = wave_test::ReadFile(path);
    const auto bext = Bext(after);
    ASSERT_TRUE(bext.has_value());
    EXPECT_EQ(FieldAt(after, *bext, 420), 0x7FFF);
    EXPECT_EQ(FieldAt(after, *bext, 412), int16_t(std::lround(l["integrated_lufs"].get<double>() * 100)));
}

// The stored figure is the whole file's: a 7.1 file's side pair, which the
// six outputs cannot carry, counts as ffmpeg counts it.
TEST_P(WavhostWriteLoudness, StoresTheLoudnessOfEveryChannel) {
    const std::string path = Path("seven.wav");
    std::string command = kCases[2].command;
    ASSERT_EQ(std::string(kCases[2].name), "surround_71_s16");
    command.replace(command.find("$OUT"), 4, wave_test::Quoted(path));
    ASSERT_TRUE(wave_test::RunQuietly(command));
    const auto reference = FfmpegLoudness(path);
    ASSERT_TRUE(reference.has_value());
    ASSERT_TRUE(wave_test::RunQuietly(WriteLoudness(path)));
    const auto after = wave_test::ReadFile(path);
    const auto bext = Bext(after);
    ASSERT_TRUE(bext.has_value());
    EXPECT_NEAR(FieldAt(after, *bext, 412) / 100.0, reference->integrated, kTolerance);
    EXPECT_NEAR(FieldAt(after, *bext, 414) / 100.0, reference->range, kTolerance);
}

TEST_P(WavhostWriteLoudness, RefusesWhatItCannotChange) {
    const std::string path = Path("take.wav");
    ASSERT_TRUE(
        wave_test::RunQuietly("sox -n -r 8000 -c 1 -b 16 " + wave_test::Quoted(path) + " synth 1 sine 440"));
    const auto before = wave_test::ReadFile(path);
    struct Refusal {
        std::string arguments;
        int status;
    };
    const std::string command = GetParam();
    // What goes with --write-loudness in neither command, and what the
    // command itself writes besides it.
    const std::string other = command == "meta" ? " --get bext" : " --tape reel";
    const Refusal refusals[] = {
        {" --write-loudness" + other + " " + wave_test::Quoted(path), 2},
        {" --write-loudness -", 2},
        {" --write-loudness", 2},
        {" --write-loudness " + wave_test::Quoted(path) + " " + wave_test::Quoted(path), 2},
        {" --write-loudness " + wave_test::Quoted(Path("missing.wav")), 1},
        {" --write-loudness " + wave_test::Quoted(scratch_.path()), 1},
    };
    for (const Refusal& r : refusals) {
        const int status =
            std::system((Wavhost(command + r.arguments) + " </dev/null >/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << r.arguments;
        EXPECT_EQ(WEXITSTATUS(status), r.status) << r.arguments;
    }
    EXPECT_EQ(wave_test::ReadFile(path), before);
}

// The time code's own strings (the tape, which lives nowhere else in a file
// without iXML) read the same after the loudness is stored beside them.
TEST_P(WavhostWriteLoudness, KeepsTheTimeCodeStrings) {
    const std::string path = Path("take.wav");
    ASSERT_TRUE(wave_test::RunQuietly("sox -n -r 48000 -c 2 -b 24 " + wave_test::Quoted(path) +
                                      " synth 4 sine 440 gain -12"));
    ASSERT_TRUE(wave_test::RunQuietly(Wavhost("timecode " + wave_test::Quoted(path) +
                                              " --set 10:00:00:00 25 reel-7 '2024-05-06 07:08:09' take")));
    const std::string timeCode = Wavhost("timecode --json " + wave_test::Quoted(path));
    const Json before = Json::parse(wave_test::RunCapturing(timeCode).out);
    ASSERT_EQ(before["tape"], "reel-7");
    const auto audioBefore = wave_test::SndfileReader(path).Read<int>();

    ASSERT_TRUE(wave_test::RunQuietly(WriteLoudness(path)));
    EXPECT_EQ(Json::parse(wave_test::RunCapturing(timeCode).out), before);
    const auto after = wave_test::ReadFile(path);
    const auto bext = Bext(after);
    ASSERT_TRUE(bext.has_value());
    EXPECT_EQ(wave_test::GetU16(after, bext->bodyOffset + 346), 2);
    EXPECT_NEAR(FieldAt(after, *bext, 412) / 100.0,
                InfoJson(path)["loudness"]["integrated_lufs"].get<double>(), 0.006);
    EXPECT_EQ(wave_test::SndfileReader(path).Read<int>(), audioBefore);
}

}  // namespace
