// What wavhost's outputs never do to a user's files: overwrite the input,
// replace a file that was there with the part of an interrupted run, follow
// a link another user planted, hand on set-id bits, show the work to others,
// or leave leftovers that the next run does not clear; and names up to the
// longest a folder takes.
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"
#include "wavhost_process.h"

namespace {

using wave_test::FileText;
using wave_test::RunSetup;
using wave_test::RunWavhost;
using wave_test::StoppedTerminalRun;

// 48 kHz stereo 16-bit: enough frames for a progress bar, whose first
// redraw comes after the first of several blocks.
constexpr int kRate = 48000;
constexpr double kSeconds = 8;
constexpr sf_count_t kFrames = sf_count_t(kRate * kSeconds);

class WavhostOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        // Other users of the link cases must be able to reach what is here.
        chmod(scratch_.path().c_str(), 0755);
    }

    std::string Path(const std::string& name) const { return scratch_.File(name); }

    // A file sox writes: one tone per channel.
    std::string Sox(const std::string& name, double seconds = kSeconds) const {
        const std::string path = Path(name);
        const std::string command = "sox -R -n -r " + std::to_string(kRate) + " -c 2 -b 16 " +
                                    wave_test::Quoted(path) + " synth " + std::to_string(seconds) +
                                    " sine 440 sine 660 gain -3";
        EXPECT_TRUE(wave_test::RunQuietly(command)) << command;
        chmod(path.c_str(), 0644);
        return path;
    }

    wave_test::WavhostResult Run(const std::vector<std::string>& arguments,
                                 const RunSetup& setup = {}) const {
        return RunWavhost(arguments, scratch_.path(), setup);
    }

    // Names in the scratch folder that hold "~": temporary files of the tool
    // or the module.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.path(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.find('~') != std::string::npos) names.push_back(name);
        }
        return names;
    }

    wave_test::ScratchDir scratch_{"wavhost-outputs"};
};

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

// The leading frames of path as libsndfile reads them.
std::vector<short> Samples(const std::string& path, sf_count_t frames = -1) {
    wave_test::SndfileReader file(path);
    if (!file.ok()) return {};
    return file.Read<short>(frames);
}

TEST_F(WavhostOutputs, AnOutputThatIsTheInputIsRefusedByEveryCommandThatWrites) {
    const std::string input = Sox("in.wav", 0.2);
    ASSERT_EQ(symlink("in.wav", Path("link.wav").c_str()), 0);
    ASSERT_EQ(link(input.c_str(), Path("hard.wav").c_str()), 0);
    const std::string before = FileText(input);
    const char* names[] = {"in.wav", "./in.wav", "link.wav", "hard.wav"};
    for (const char* name : names) {
        const std::vector<std::vector<std::string>> commands = {
            {"decode", "in.wav", "-o", name},
            {"trim", "in.wav", "--start", "0", "--frames", "100", "-o", name},
            {"waveform", "in.wav", "--format", "png", "-o", name},
            {"meta", "in.wav", "--get", "fmt ", "-o", name},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command.front() + " -o " + name);
            RunSetup setup;
            setup.directory = scratch_.path();
            const auto run = Run(command, setup);
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_NE(run.err.find("is the file being read"), std::string::npos) << run.err;
            EXPECT_EQ(FileText(input), before);
        }
    }
    EXPECT_TRUE(Temporaries().empty());
}

// Ctrl-C or a kill while the first block's progress is being shown: a file
// that stood at OUT stays byte for byte; where none stood, the frames done
// are kept in a valid file that holds the input's leading frames.
TEST_F(WavhostOutputs, AnInterruptedRunNeverReplacesAFileThatWasThere) {
    const std::string input = Sox("in.wav");
    const std::vector<short> source = Samples(input);
    ASSERT_EQ(sf_count_t(source.size()), kFrames * 2);
    const std::string frames = std::to_string(kFrames);
    struct Command {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::string out = Path("out.wav");
    const Command commands[] = {
        {"decode", {"decode", input, "-o", out, "-e", "s16"}},
        {"trim", {"trim", input, "--start", "0", "--frames", frames, "-o", out, "--no-metadata"}},
    };
    const std::string precious = "a take the user had, not to be lost";
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const Command& command : commands) {
            for (const bool existed : {true, false}) {
                SCOPED_TRACE(std::string(command.name) + (signal == SIGINT ? " SIGINT" : " SIGTERM") +
                             (existed ? ", OUT existed" : ", OUT new"));
                std::filesystem::remove(out);
                if (existed)
                    ASSERT_TRUE(
                        wave_test::WriteFile(out, wave_test::Bytes(precious.begin(), precious.end())));
                StoppedTerminalRun run(command.arguments, scratch_.path());
                ASSERT_TRUE(run.WaitUntilBlocked());
                EXPECT_EQ(run.SignalAndFinish(signal), 128 + signal) << FileText(Path("run.stdout"));
                if (existed) {
                    EXPECT_EQ(FileText(out), precious);
                } else {
                    wave_test::SndfileReader kept(out);
                    ASSERT_TRUE(kept.ok()) << "no valid partial file";
                    const sf_count_t keptFrames = kept.info().frames;
                    EXPECT_GT(keptFrames, 0);
                    EXPECT_LT(keptFrames, kFrames);
                    const std::vector<short> samples = Samples(out);
                    ASSERT_EQ(sf_count_t(samples.size()), keptFrames * 2);
                    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), source.begin()));
                }
                EXPECT_TRUE(Temporaries().empty());
            }
        }
    }
}

TEST_F(WavhostOutputs, OutputNamesUpToTheLongestAFolderTakesWork) {
    const std::string input = Sox("in.wav", 0.1);
    const std::vector<short> source = Samples(input);
    // "é" is two bytes: a cut of the name for its temporary file must fall
    // between characters.
    for (const std::string unit : {std::string("n"), std::string("\xC3\xA9")}) {
        for (std::size_t bytes = 239; bytes <= 255; ++bytes) {
            std::string name = std::to_string(bytes);
            while (name.size() + unit.size() + 4 <= bytes) name += unit;
            name.resize(bytes - 4, 'x');
            name += ".wav";
            ASSERT_EQ(name.size(), bytes);
            SCOPED_TRACE(std::to_string(bytes) + " bytes of " + unit);
            const std::string out = Path(name);
            const auto decoded = Run({"decode", input, "-o", out, "-e", "s16"});
            ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
            EXPECT_EQ(Samples(out), source);
            // The trim's own copy adds to the work file's name in turn.
            const auto trimmed = Run({"trim", input, "--start", "10", "--frames", "100", "-o", out});
            ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err;
            EXPECT_EQ(Samples(out), std::vector<short>(source.begin() + 20, source.begin() + 220));
            EXPECT_TRUE(Temporaries().empty());
            std::filesystem::remove(out);
        }
    }
    // A name past the limit is an error about that file, not its folder.
    const std::string tooLong = std::string(252, 'z') + ".wav";
    const auto refused = Run({"decode", input, "-o", Path(tooLong)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(tooLong + ": File name too long"), std::string::npos) << refused.err;
}

TEST_F(WavhostOutputs, LeftoversOfAKilledRunAreSeenAndRemovedByTheNextWrite) {
    const std::string input = Sox("in.wav");
    const std::string out = Path("out.wav");
    {
        StoppedTerminalRun killed(
            {"trim", input, "--start", "0", "--frames", std::to_string(kFrames), "-o", out}, scratch_.path());
        ASSERT_TRUE(killed.WaitUntilBlocked());
        EXPECT_EQ(killed.SignalAndFinish(SIGKILL), 128 + SIGKILL);
    }
    const std::vector<std::string> left = Temporaries();
    // The tool's work file and the module's copy beside it, in sight of ls
    // and named for what wrote them.
    ASSERT_EQ(left.size(), 2u);
    for (const std::string& name : left) {
        EXPECT_EQ(name.rfind("out.wav~wavhost-", 0), 0u) << name;
        EXPECT_EQ(name.compare(name.size() - 4, 4, ".tmp"), 0) << name;
    }
    // A work file of a process that still runs (this one) is no leftover.
    const std::string running = "out.wav~wavhost-" + std::to_string(getpid()) + "-abcdef.tmp";
    ASSERT_TRUE(wave_test::WriteFile(Path(running), wave_test::Bytes(10, 1)));

    const auto next = Run({"trim", input, "--start", "0", "--frames", "1000", "-o", out});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{running});
}

// The tool runs as an ordinary user, whose private folder holds the file a
// planted link aims at; the link stands in a shared sticky folder or a
// private one, owned by the user, another user or the folder's owner.
TEST_F(WavhostOutputs, LinksAreFollowedOnlyWhereTheProtectedSymlinkRuleWould) {
    constexpr uid_t kUser = 24680;
    constexpr uid_t kOther = 13579;
    if (geteuid() != 0) GTEST_SKIP() << "files owned by other users need root";
    RunSetup asUser;
    asUser.user = kUser;
    // A checkout in a private folder keeps other users from the tool itself.
    const auto reachable = Run({"--version"}, asUser);
    if (reachable.exitCode != 0)
        GTEST_SKIP() << "user " << kUser << " cannot run " << wave_test::WavhostPath();
    const std::string input = Sox("in.wav", 0.2);
    const std::string victims = Path("victim");
    ASSERT_EQ(mkdir(victims.c_str(), 0700), 0);
    ASSERT_EQ(chown(victims.c_str(), kUser, kUser), 0);
    const std::string shared = Path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string closed = Path("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string folder;
        uid_t owner;
        bool followed;
    };
    const Case cases[] = {
        {"own link in a sticky folder", shared, kUser, true},
        {"another user's link in a sticky folder", shared, kOther, false},
        {"another user's link in a private folder", closed, kOther, true},
        {"root's link in root's sticky folder", shared, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string victim = victims + "/private-" + std::to_string(n) + ".wav";
        std::filesystem::copy_file(input, victim);
        ASSERT_EQ(chown(victim.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        const std::string before = FileText(victim);
        const std::string link = c.folder + "/out-" + std::to_string(n++) + ".wav";
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);

        const auto decoded = Run({"decode", input, "-o", link, "-e", "s16"}, asUser);
        const auto edited = Run({"meta", link, "--set", "INAM", "--text", "planted"}, asUser);
        if (c.followed) {
            EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
            EXPECT_EQ(edited.exitCode, 0) << edited.err;
            EXPECT_NE(FileText(victim), before);
            EXPECT_NE(FileText(victim).find("planted"), std::string::npos);
        } else {
            EXPECT_EQ(decoded.exitCode, 1);
            EXPECT_EQ(edited.exitCode, 1);
            for (const auto* run : {&decoded, &edited})
                EXPECT_NE(run->err.find("belongs to user 13579"), std::string::npos) << run->err;
            EXPECT_EQ(FileText(victim), before);
        }
        struct stat status {};
        ASSERT_EQ(lstat(link.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link itself was replaced";
    }
}

TEST_F(WavhostOutputs, AResultTakesTheTargetsPermissionsWithoutSetIdBits) {
    const std::string input = Sox("in.wav", 0.2);
    const std::string out = Path("out.wav");
    for (const mode_t mode : {mode_t(0600), mode_t(0644), mode_t(04755)}) {
        for (const char* command : {"decode", "trim"}) {
            SCOPED_TRACE(std::string(command) + " over a file of mode 0" + std::to_string(mode));
            ASSERT_TRUE(wave_test::WriteFile(out, wave_test::Bytes(100, 7)));
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            const auto run = std::string(command) == "decode"
                                 ? Run({"decode", input, "-o", out})
                                 : Run({"trim", input, "--start", "0", "--frames", "1000", "-o", out});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ModeOf(out), mode & 0777);
            EXPECT_GT(Samples(out).size(), 0u);
        }
    }
}

// Seen while the work stands still: the tool's work file and, during a
// trim, the module's copy are readable by their owner alone, even when the
// output will be readable by all.
TEST_F(WavhostOutputs, TemporaryFilesAreTheirOwnersAlone) {
    const std::string input = Sox("in.wav");
    const std::string out = Path("out.wav");
    const std::string frames = std::to_string(kFrames);
    const std::vector<std::vector<std::string>> commands = {
        {"decode", input, "-o", out},
        {"trim", input, "--start", "0", "--frames", frames, "-o", out},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        ASSERT_TRUE(wave_test::WriteFile(out, wave_test::Bytes(100, 7)));
        ASSERT_EQ(chmod(out.c_str(), 0644), 0);
        StoppedTerminalRun run(command, scratch_.path());
        ASSERT_TRUE(run.WaitUntilBlocked());
        const std::vector<std::string> temporaries = Temporaries();
        EXPECT_EQ(temporaries.size(), command.front() == "trim" ? 2u : 1u);
        for (const std::string& name : temporaries) EXPECT_EQ(ModeOf(Path(name)), 0600u) << name;
        EXPECT_EQ(run.SignalAndFinish(SIGINT), 130);
    }
}

TEST_F(WavhostOutputs, SplitPastTheLimitOfOutputsNeedsToBeAskedFor) {
    constexpr int kChannels = 80;
    wave_test::Format format;
    format.channels = kChannels;
    format.rate = 8000;
    const std::string input = Path("many.wav");
    ASSERT_TRUE(
        wave_test::WriteFile(input, wave_test::SimpleWave(format, wave_test::Bytes(kChannels * 2 * 10, 1))));
    const auto refused = Run({"decode", input, "--split", "-o", Path("out.wav")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("would write 80 files"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out-0.wav")));
    const auto asked = Run({"decode", input, "--split", "--max-outputs", "80", "-o", Path("out.wav")});
    ASSERT_EQ(asked.exitCode, 0) << asked.err;
    EXPECT_TRUE(std::filesystem::exists(Path("out-79.wav")));
}

// The smaller promises of the command line, each a row: what a user runs,
// and what must hold of the run.
TEST_F(WavhostOutputs, TheCommandLineKeepsItsSmallerPromises) {
    const std::string input = Sox("in.wav", 0.2);
    for (const char* flag : {"--help", "--version"}) {
        const std::string command =
            std::string("'") + wave_test::WavhostPath() + "' " + flag + " >/dev/full 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0) << flag << " into a full disk succeeded";
    }

    const auto help = Run({"help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"info", "decode", "trim", "timecode", "meta", "waveform"})
        EXPECT_NE(help.out.find(command), std::string::npos) << "help does not list " << command;

    const auto version = Run({"--version"});
    EXPECT_EQ(version.out, "wavhost " WAVE_PROJECT_VERSION "\n");

    // Standard input that is empty is named so, not by its spool file.
    const int empty = open("/dev/null", O_RDONLY);
    RunSetup fromEmpty;
    fromEmpty.stdinFd = empty;
    const auto info = Run({"info", "-"}, fromEmpty);
    close(empty);
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ((info.out + info.err).find("~wavhost-"), std::string::npos) << info.out << info.err;
    EXPECT_NE(info.err.find("standard input"), std::string::npos);

    // No frames asked for is the same mistake for decode and trim.
    EXPECT_EQ(Run({"decode", input, "--frames", "0", "-o", Path("none.wav")}).exitCode, 2);
    EXPECT_EQ(Run({"trim", input, "--start", "0", "--frames", "0", "-o", Path("none.wav")}).exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(Path("none.wav")));

    // A decode timed into /dev/null, as with sox and ffmpeg.
    const auto timed = Run({"decode", input, "-o", "/dev/null"});
    EXPECT_EQ(timed.exitCode, 0) << timed.err;
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
    // A split into /dev/null discards every stream, with no new file in /dev.
    EXPECT_EQ(Run({"decode", input, "--split", "-o", "/dev/null"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists("/dev/null-0.wav"));

    // One file's JSON as an array, for scripts that take any number alike.
    const auto listed = Run({"info", input, "--json-array"});
    ASSERT_EQ(listed.exitCode, 0);
    const nlohmann::json parsed = nlohmann::json::parse(listed.out);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.size(), 1u);
    EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
