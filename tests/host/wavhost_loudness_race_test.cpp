// --write-loudness beside another writer: the loudness run is stopped just
// before it takes the writers' hold (after it has measured, before it reads
// the bext it changes), another wavhost writes the time code whole, then the
// loudness run goes on. Both writes must stand: the bext the loudness run
// writes is the one on disk under its hold, not one it read before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eventually.h"
#include "riff_walk.h"
#include "scratch_dir.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace {

using Json = nlohmann::json;
using wave_test::Quoted;
using wave_test::RunCapturing;

std::string Tool() { return Quoted(std::string(WAVE_TEST_BIN_DIR) + "/wavhost"); }

// Sends the byte that lets the stopped run go on, once, whatever the test
// found meanwhile, so that a failing test never leaves the run waiting.
class Resume {
public:
    explicit Resume(std::string fifo) : fifo_(std::move(fifo)) {}
    ~Resume() { Send(); }
    // Waits for the run to open the FIFO (an open for writing fails with
    // ENXIO until a reader has it), then writes the byte.
    bool Send() {
        if (sent_) return true;
        int fd = -1;
        const bool opened = wave_test::Eventually([&] {
            fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            return fd >= 0 || errno != ENXIO;
        });
        if (!opened || fd < 0) return false;
        sent_ = write(fd, "g", 1) == 1;
        close(fd);
        return sent_;
    }

private:
    std::string fifo_;
    bool sent_ = false;
};

// Runs `wavhost COMMAND PATH --write-loudness` stopped just before its
// hold, runs meanwhile() while it waits there, then lets it go on; its exit
// code and output (standard error too).
wave_test::ToolOutput StoppedBeforeTheHold(const std::string& command, const std::string& path,
                                           const wave_test::ScratchDir& dir,
                                           const std::function<void()>& meanwhile) {
    const std::string fifo = dir.File("resume");
    const std::string paused = dir.File("paused");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    wave_test::ToolOutput loudness;
    std::thread run([&] {
        loudness =
            RunCapturing("LD_PRELOAD=" + Quoted(std::string(WAVE_TEST_BIN_DIR) + "/libpause_before_lock.so") +
                         " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" WAVE_TEST_PAUSE_DIR=" +
                         Quoted(dir.path()) + " " + Tool() + " " + command + " " + Quoted(path) +
                         " --write-loudness 2>&1");
    });
    {
        Resume resume(fifo);
        const bool stopped = wave_test::Eventually([&] { return access(paused.c_str(), F_OK) == 0; });
        EXPECT_TRUE(stopped) << "the loudness run never reached its hold";
        if (stopped) meanwhile();
        EXPECT_TRUE(resume.Send());
    }
    run.join();
    unlink(fifo.c_str());
    unlink(paused.c_str());
    return loudness;
}

// The loudness the bext holds beside what info measures of the audio now.
void ExpectStoredLoudnessOfTheAudio(const std::string& path) {
    const Json info = Json::parse(RunCapturing(Tool() + " info --loudness --json " + Quoted(path)).out);
    const Json& bext = info["bext"];
    EXPECT_EQ(bext["version"], 2) << bext.dump();
    EXPECT_NEAR(bext["loudness_value"].get<double>(), info["loudness"]["integrated_lufs"].get<double>(),
                0.006)
        << bext.dump();
    EXPECT_NEAR(bext["max_true_peak_level"].get<double>(), info["loudness"]["true_peak_dbtp"].get<double>(),
                0.006)
        << bext.dump();
}

TEST(WavhostLoudnessRace, ATimeCodeWrittenBeforeTheHoldStandsBesideTheLoudness) {
    for (const char* command : {"meta", "timecode"}) {
        SCOPED_TRACE(command);
        wave_test::ScratchDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir.File("take.wav");
        ASSERT_EQ(RunCapturing("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=1000:d=4:r=48000' -c:a "
                               "pcm_s16le -write_bext 1 " +
                               Quoted(path))
                      .exitCode,
                  0);
        ASSERT_EQ(RunCapturing(Tool() + " timecode " + Quoted(path) +
                               " --set 01:00:00:00 25 reel-1 2020-01-01 first >/dev/null")
                      .exitCode,
                  0);
        const auto loudness = StoppedBeforeTheHold(command, path, dir, [&] {
            const auto other = RunCapturing(Tool() + " timecode " + Quoted(path) +
                                            " --set 02:00:00:00 25 reel-2 2021-02-02 second 2>&1");
            EXPECT_EQ(other.exitCode, 0) << other.out;
        });
        ASSERT_EQ(loudness.exitCode, 0) << loudness.out;

        const Json timeCode = Json::parse(RunCapturing(Tool() + " timecode --json " + Quoted(path)).out);
        EXPECT_EQ(timeCode["start"], "02:00:00:00");
        EXPECT_EQ(timeCode["tape"], "reel-2");
        EXPECT_EQ(timeCode["origination"], "2021-02-02");
        EXPECT_EQ(timeCode["description"], "second");
        // ffprobe reads the bext the loudness run wrote: the time code's.
        const std::string tags = RunCapturing(
                                     "ffprobe -v error -show_entries format_tags=comment,time_reference -of "
                                     "default=nw=1:nk=1 " +
                                     Quoted(path))
                                     .out;
        EXPECT_EQ(tags, "second\n" + std::to_string(2 * 3600 * 48000) + "\n");
        ExpectStoredLoudnessOfTheAudio(path);
    }
}

// Audio that moves while it is measured (here the file is rewritten with
// its data chunk further on and quieter audio in it) is measured again: the
// figures stored are those of the audio the file holds.
TEST(WavhostLoudnessRace, AudioThatMovedWhileMeasuredIsMeasuredAgain) {
    wave_test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("take.wav");
    const std::string quiet = dir.File("quiet.wav");
    ASSERT_EQ(
        RunCapturing("sox -n -r 48000 -c 2 -b 16 " + Quoted(path) + " synth 4 sine 440 gain -3").exitCode, 0);
    ASSERT_EQ(
        RunCapturing("sox -n -r 48000 -c 2 -b 16 " + Quoted(quiet) + " synth 4 sine 440 gain -30").exitCode,
        0);
    // The quiet file with a filler chunk before its data.
    wave_test::Bytes moved = wave_test::ReadFile(quiet);
    const auto data = wave_test::FindChunk(moved, "data");
    ASSERT_TRUE(data.has_value());
    const wave_test::Bytes filler = wave_test::Chunk("JUNK", wave_test::Bytes(100, 0));
    moved.insert(moved.begin() + std::ptrdiff_t(data->bodyOffset - 8), filler.begin(), filler.end());
    const uint32_t riffSize = uint32_t(moved.size() - 8);
    for (int i = 0; i < 4; ++i) moved[4 + std::size_t(i)] = uint8_t(riffSize >> (8 * i));

    const auto loudness = StoppedBeforeTheHold("timecode", path, dir, [&] {
        // In place, as another program that takes no hold writes.
        EXPECT_TRUE(wave_test::WriteFile(path, moved));
    });
    ASSERT_EQ(loudness.exitCode, 0) << loudness.out;
    EXPECT_NE(loudness.out.find("measuring again"), std::string::npos) << loudness.out;
    ExpectStoredLoudnessOfTheAudio(path);
    const Json info = Json::parse(RunCapturing(Tool() + " info --loudness --json " + Quoted(path)).out);
    EXPECT_LT(info["bext"]["loudness_value"].get<double>(), -30) << "the loud audio's figures were stored";
}

}  // namespace
