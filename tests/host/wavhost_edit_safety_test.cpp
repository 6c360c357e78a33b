// In-place edits (meta --set, timecode --set, repair): what they refuse before
// touching the file, and how they wait for readers that hold it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eventually.h"
#include "scratch_dir.h"
#include "tool_runner.h"
#include "wavhost_process.h"
#include "win32/kernel.h"

namespace {

using wave_test::FileText;
using wave_test::RunSetup;

// Every test begins with a newly written take of 0.2 seconds: 9600 frames of 16-bit mono, or 19200
// bytes of audio, with no time code in it. Tests may therefore change the file freely, and compare
// its full bytes before and after to show that a refused edit wrote nothing.
class WavhostEdits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        file_ = scratch_.File("take.wav");
        ASSERT_TRUE(wave_test::RunQuietly("sox -R -n -r 48000 -c 1 -b 16 " + wave_test::Quoted(file_) +
                                          " synth 0.2 sine 440"));
    }

    // Arguments are given as a list, so an empty string or a time code with a semicolon needs no
    // shell quoting here.
    wave_test::WavhostResult Run(const std::vector<std::string>& arguments,
                                 const RunSetup& setup = {}) const {
        return wave_test::RunWavhost(arguments, scratch_.path(), setup);
    }

    wave_test::ScratchDir scratch_{"wavhost-edits"};
    std::string file_;
};

// Edits that cannot be made are refused without waiting: a FIFO's open
// would wait for a writer for ever.
TEST_F(WavhostEdits, AnEditRefusesWhatIsNotARegularFile) {
    const std::string fifo = scratch_.File("take.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = scratch_.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string target;
        const char* kind;
    };
    // Each kind is tried with each of the three commands, nine runs in all. The commands are
    // valid, so the refusal is about the file and gives exit code 1.
    const Case cases[] = {{fifo, "a FIFO"}, {folder, "a directory"}, {"/dev/null", "a character device"}};
    for (const Case& c : cases) {
        for (const auto& edit :
             std::vector<std::vector<std::string>>{{"meta", c.target, "--set", "INAM", "--text", "x"},
                                                   {"timecode", c.target, "--start", "10:00:00:00"},
                                                   {"repair", c.target}}) {
            SCOPED_TRACE(edit.front() + " on " + c.kind);
            const auto run = Run(edit);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(std::string("it is ") + c.kind + ", not a regular file"),
                      std::string::npos)
                << run.err;
        }
    }
}

// Readers in other programs hold the file against writing while they read
// (here this process holds it, as such a reader does).
class Holds {
public:
    // Opens the file count times for reading and shares it for reading only: further readers get
    // in, but an open for writing is refused until the last of these handles is closed. A failed
    // open is stored too, and shows in ok().
    Holds(const std::string& path, int count) {
        const std::u16string wide(path.begin(), path.end());  // scratch paths are ASCII
        for (int i = 0; i < count; ++i) {
            handles_.push_back(CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
        }
    }
    // Lets go of the file even when a fatal assertion leaves the test's block early.
    ~Holds() { Release(); }
    bool ok() const {
        for (HANDLE h : handles_) {
            if (h == INVALID_HANDLE_VALUE) return false;
        }
        // An empty set counts as not holding, which covers a count of zero and an object already
        // released.
        return !handles_.empty();
    }
    // Clearing the list makes a second call harmless. That happens in normal use: the test
    // releases by hand and the destructor calls this again.
    void Release() {
        for (HANDLE h : handles_) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        handles_.clear();
    }

private:
    std::vector<HANDLE> handles_;
};

// Each command is run twice against the same 32 holds: with a short wait that must end in "busy"
// and an untouched file, then with a long one during which the holds are dropped. The edits build
// on one another, so the starting bytes are read anew for each.
TEST_F(WavhostEdits, AnEditWaitsForReadersHoldsThenSaysBusy) {
    const std::vector<std::vector<std::string>> edits = {
        {"meta", file_, "--set", "INAM", "--text", "after the readers"},
        {"timecode", file_, "--start", "10:00:00:00", "--rate", "25"},
        {"cue", file_, "--add", "10", "after the readers"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.front());
        const std::string before = FileText(file_);
        {
            Holds readers(file_, 32);
            ASSERT_TRUE(readers.ok());
            std::vector<std::string> brief = edit;
            // The holds outlast these 0.3 seconds for certain, since nothing releases them before
            // the run returns.
            brief.insert(brief.end(), {"--wait", "0.3"});
            const auto run = Run(brief);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("is busy"), std::string::npos) << run.err;
            EXPECT_EQ(FileText(file_), before);

            // Readers that finish while the edit waits let it through.
            std::vector<std::string> patient = edit;
            patient.insert(patient.end(), {"--wait", "60"});
            const std::string messages = scratch_.File("messages");
            // The messages go to a file so that they can be read while the child still runs.
            // Truncating matters: the line left by the previous command would otherwise end the
            // wait below before this child has begun to wait.
            const int err = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(err, 0);
            RunSetup setup;
            setup.stderrFd = err;
            const pid_t child = wave_test::StartWavhost(patient, scratch_.path(), setup);
            // The child has its own copy of the descriptor, so the parent's can go at once.
            close(err);
            ASSERT_GT(child, 0);
            // The holds are dropped only once the child says it is waiting. Released earlier, they
            // might be gone before its first try, and the waiting would not be tested.
            EXPECT_TRUE(wave_test::Eventually(
                [&] { return FileText(messages).find("waiting up to 60 s") != std::string::npos; }));
            // Must come before waiting for the child, which would otherwise sit out its full 60
            // seconds and fail.
            readers.Release();
            EXPECT_EQ(wave_test::WaitForWavhost(child), 0) << FileText(messages);
        }
        EXPECT_NE(FileText(file_), before);
    }
    // The tag was written by the first edit, so reading it here also shows that the time code and
    // cue edits after it kept it.
    EXPECT_EQ(Run({"meta", file_, "--get", "INAM"}).out, "after the readers\n");
}

TEST_F(WavhostEdits, TimeCodeThatCannotBeIsRefusedAndTheFileUntouched) {
    // Stores the rate 25, against which the cases without a --rate of their own are judged.
    ASSERT_EQ(Run({"timecode", file_, "--start", "01:00:00:00", "--rate", "25"}).exitCode, 0);
    const std::string before = FileText(file_);
    struct Case {
        std::vector<std::string> options;
        const char* reason;
    };
    // Frames count from 0, so 24 is the last at a rate of 25 and already too high at 24.
    // Drop-frame counting at 29.97 leaves out frames 00 and 01 at the start of each minute not
    // divisible by ten, so 10:01:00;01 does not exist.
    const Case cases[] = {
        {{"--start", "garbage"}, "is no time code"},
        {{"--start", "10:00:00"}, "is no time code"},
        {{"--start", "25:00:00:00"}, "the hour is 25"},
        {{"--start", "10:60:00:00"}, "the minute is 60"},
        {{"--start", "10:00:60:00"}, "the second is 60"},
        {{"--start", "01:00:00:99"}, "frame 99 is past the last of a second at 25"},
        {{"--start", "01:00:00:25"}, "frame 25 is past the last of a second at 25"},
        {{"--start", "01:00:00:24", "--rate", "24"}, "frame 24 is past the last of a second at 24"},
        {{"--rate", "31"}, "'31' is no frame rate"},
        {{"--start", "10:00:00;00", "--rate", "25"}, "no drop-frame rate"},
        {{"--start", "10:01:00;01", "--rate", "29.97 DF"}, "are skipped"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"timecode", file_};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.back());
        const auto run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(FileText(file_), before);
    }
    // The five strings at once are checked alike.
    const auto five = Run({"timecode", file_, "--set", "99:00:00:00", "25", "", "", ""});
    EXPECT_EQ(five.exitCode, 2);
    EXPECT_EQ(FileText(file_), before);

    // What is a time code at its rate goes in.
    for (const auto& good :
         std::vector<std::vector<std::string>>{{"--start", "23:59:59:24"},
                                               {"--start", "10:10:00;00", "--rate", "29.97 DF"},
                                               {"--start", "10:01:00;02", "--rate", "29.97 DF"}}) {
        // The first good case relies on the stored rate of 25, where 23:59:59:24 is the last frame
        // of the day, so it has to run before the others change the rate. 10:10:00;00 exists
        // because minute 10 drops nothing, and 10:01:00;02 is the first frame of its minute.
        std::vector<std::string> arguments = {"timecode", file_};
        arguments.insert(arguments.end(), good.begin(), good.end());
        const auto run = Run(arguments);
        EXPECT_EQ(run.exitCode, 0) << good[1] << ": " << run.err;
        const auto read = Run({"timecode", file_, "--json"});
        // The empty default turns a missing start into a failed comparison instead of an
        // exception.
        EXPECT_EQ(nlohmann::json::parse(read.out).value("start", ""), good[1]);
    }
}

// A file size limit stands in for a full disk: a write past it fails with
// "File too large".
TEST_F(WavhostEdits, AnEditTheDiskCannotHoldNamesTheSystemsReason) {
    const std::string before = FileText(file_);
    // Ignoring the signal lets an oversized write return an error instead of killing the program.
    // Sixteen blocks are 8192 or 16384 bytes, depending on the shell's block size, and both are
    // below the 19200 bytes of audio. The parentheses keep the limit inside a subshell.
    const std::string limited = "(trap '' XFSZ; ulimit -f 16; '" + wave_test::WavhostPath() + "' ";
    for (const std::string edit :
         {"timecode " + wave_test::Quoted(file_) + " --set 10:00:00:00 25 tape '' ''",
          "meta " + wave_test::Quoted(file_) + " --set ICMT --text " + std::string(20000, 'c')}) {
        // Eight characters are enough to name the command and keep the 20000-character comment out
        // of the failure text.
        SCOPED_TRACE(edit.substr(0, 8));
        const wave_test::ToolOutput run = wave_test::RunCapturing(limited + edit + ") 2>&1");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("File too large; the old "), std::string::npos) << run.out;
        // A write that fails part way must leave the file byte for byte as it was, not just
        // readable.
        EXPECT_EQ(FileText(file_), before);
    }
}

// The rate shown is 25 both times; what changes is whether the file states it. A start alone
// leaves the rate assumed, and giving --rate 25 afterwards must remove that mark from the JSON and
// from info.
TEST_F(WavhostEdits, ARateTheFileDoesNotStateIsShownAsAssumed) {
    ASSERT_EQ(Run({"timecode", file_, "--start", "10:00:00:00"}).exitCode, 0);
    auto json = nlohmann::json::parse(Run({"timecode", file_, "--json"}).out);
    // The default is the opposite of what is expected, here and in the second check below, so a
    // missing key fails instead of passing unseen.
    EXPECT_TRUE(json.value("rate_assumed", false));
    EXPECT_NE(Run({"timecode", file_}).out.find("rate        : 25 (assumed"), std::string::npos);
    EXPECT_NE(Run({"info", file_}).out.find("at 25 (assumed"), std::string::npos);

    ASSERT_EQ(Run({"timecode", file_, "--rate", "25"}).exitCode, 0);
    json = nlohmann::json::parse(Run({"timecode", file_, "--json"}).out);
    EXPECT_FALSE(json.value("rate_assumed", true));
    EXPECT_EQ(json.value("rate", ""), "25");
    EXPECT_EQ(Run({"info", file_}).out.find("assumed"), std::string::npos);
}

}  // namespace
