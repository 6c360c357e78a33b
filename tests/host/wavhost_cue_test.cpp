// wavhost cue on files that sox, ffmpeg and libsndfile write (RIFF and RF64,
// with and without cue points of their own), read back by ffprobe (cue
// points as chapters, labels as their titles), by libsndfile and by info;
// the audio and every other chunk kept; refusals that leave the file as it
// was.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cue_fixtures.h"
#include "riff_walk.h"
#include "wav_builder.h"
#include "wavhost_cue_readers.h"
#include "wavhost_run.h"

namespace {

using wave_test::Bytes;
using wave_test::Quoted;
using wave_test::RunQuietly;
using wavhost_test::ToolRun;

using Point = wavhost_test::ListedCue;
using wavhost_test::Plain;

// Each edit made by wavhost is seen through several readers: the tool's own listing, info, and
// ffprobe's chapters. The helpers bring their answers to comparable lists, so a test can hold one
// expected list against all of them. Regions appear only in the lists of wavhost itself.
class WavhostCue : public wavhost_test::WavhostRun {
protected:
    // Only the path is quoted. The arguments reach the shell as written, so a test can use quotes
    // for labels with spaces and even $(printf ...) for bytes that are awkward to write directly.
    ToolRun Cue(const std::string& path, const std::string& arguments) const {
        return Tool("cue " + Quoted(path) + " " + arguments);
    }

    // The points of wavhost's JSON, from cue or from info.
    static std::vector<Point> Points(const nlohmann::json& list) { return wavhost_test::ListedCues(list); }
    // The exit code is checked with EXPECT because a fatal assertion cannot be used in a function
    // that returns a value. After a failure the parse still runs, and throws if the output is not
    // JSON.
    std::vector<Point> Listed(const std::string& path) const {
        const ToolRun run = Cue(path, "--json");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Points(nlohmann::json::parse(run.out)["cue_points"]);
    }
    std::vector<Point> InInfo(const std::string& path) const {
        const ToolRun run = Tool("info --json " + Quoted(path));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Points(nlohmann::json::parse(run.out)["cue_points"]);
    }

    // ffprobe's chapters: the cue points, titled by their labels.
    std::vector<wave_test::SndfileCue> Chapters(const std::string& path) const {
        const ToolRun run = Shell("ffprobe -v error -show_chapters -of json " + Quoted(path));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return wavhost_test::ChaptersOf(run.out);
    }

    // Copying the stream hashes the stored audio bytes without decoding them, so even a change
    // that sounds the same shows. If ffmpeg fails the result is empty, which a caller must rule
    // out before comparing two of them.
    std::string AudioMd5(const std::string& path) const {
        return Shell("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0:a -c copy -f md5 -").out;
    }
};

// Searches every byte of the file, not just its cue chunks, so text left behind in padding is
// found too.
bool Contains(const Bytes& file, const std::string& text) { return wavhost_test::ContainsText(file, text); }

// The chunks of a RIFF file that no cue edit may change, each whole.
std::vector<Bytes> KeptChunks(const Bytes& file) {
    std::vector<Bytes> kept;
    for (const wave_test::RiffChunk& c : wave_test::TopLevelChunks(file)) {
        // Cue edits may rewrite the cue points and the filler, so neither is compared.
        if (c.id == "cue " || c.id == "JUNK") continue;
        // LIST is shared by several kinds of chunk, told apart by the first four bytes of the
        // body. Only adtl, which holds the labels, is left out; a LIST of INFO tags must survive
        // an edit and stays in the comparison.
        if (c.id == "LIST" &&
            std::string(file.begin() + c.bodyOffset, file.begin() + c.bodyOffset + 4) == "adtl")
            continue;
        // Takes the header along with the body, so a changed size field shows as well. Comparing
        // two results also compares the order of the chunks.
        kept.emplace_back(file.begin() + c.headerAt, file.begin() + c.bodyOffset + c.size);
    }
    return kept;
}

using wave_test::WriteWithSndfileCues;

// Runs one sequence of edits on each writer's file and then asks every reader for the result.
// Positions are fractions of the length and identifiers follow the points already there, so the
// same steps fit all the files.
TEST_F(WavhostCue, EditsOtherWritersFilesAsPeerReadersSeeThem) {
    struct Writer {
        const char* name;
        const char* command;  // writes the file named by %s; null: libsndfile with cue points
        uint32_t frames;
        std::vector<Point> own;  // the points the writer put there
        bool riff;               // not RF64: the other chunks are compared byte for byte
    };
    // The frame counts follow from length and rate: 1 second at 48000, then 0.5 seconds at 44100
    // and at 8000, giving 22050 and 4000.
    const Writer writers[] = {
        {"sox.wav", "sox -R -n -r 48000 -c 2 -b 16 %s synth 1 sine 440", 48000, {}, true},
        {"ffmpeg-bwf.wav",
         "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.5:r=44100 -c:a pcm_s24le -write_bext 1 "
         "-metadata title=Harbour -metadata time_reference=1000 %s",
         22050,
         {},
         true},
        {"ffmpeg-rf64.wav",
         "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.5:r=8000 -c:a pcm_s16le -rf64 always %s",
         4000,
         {},
         false},
        {"sndfile.wav", nullptr, 8000, {{1, 1000, "", std::nullopt}, {2, 2000, "", std::nullopt}}, true},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string path = Path(w.name);
        if (w.command != nullptr) {
            char command[512];
            // The writer's command is itself the format string, so it must hold exactly one %s and
            // no other percent sign.
            std::snprintf(command, sizeof command, w.command, Quoted(path).c_str());
            Make(command);
        } else {
            ASSERT_TRUE(WriteWithSndfileCues(path));
        }
        // Fatal, because the identifiers worked out below hold only if the file starts with
        // exactly these points.
        ASSERT_EQ(Listed(path), w.own);
        const std::string md5 = AudioMd5(path);
        ASSERT_FALSE(md5.empty());
        const Bytes before = wave_test::ReadFile(path);

        // New points are numbered after the writer's own: with none they get 1, 2 and 3, and in
        // the libsndfile file, which has two, they get 3, 4 and 5.
        const uint32_t n = uint32_t(w.own.size());
        const std::string a = std::to_string(w.frames / 4), b = std::to_string(w.frames / 2);
        // The order matters. The rename needs the first added point, the removal needs "Gone" to
        // have received n + 3, and the last add takes that number over. A point at the frame count
        // itself, just after the last frame, is accepted; for sox.wav that is 48000.
        for (const std::string& edit : std::vector<std::string>{
                 "--add " + a + " 'Verse one'",
                 "--add " + b + " Bridge --length " + std::to_string(w.frames / 4),
                 "--set " + std::to_string(n + 1) + " 'Verse 1'", "--add 0 Gone",
                 "--remove " + std::to_string(n + 3), "--add " + std::to_string(w.frames) + " End"}) {
            const ToolRun run = Cue(path, edit);
            ASSERT_EQ(run.exitCode, 0) << edit << "\n" << run.err;
        }
        // The points ascend by frame as well as by identifier, so the comparison does not depend
        // on which of the two the listing is sorted by.
        std::vector<Point> expected = w.own;
        expected.push_back({n + 1, w.frames / 4, "Verse 1", std::nullopt});
        expected.push_back({n + 2, w.frames / 2, "Bridge", w.frames / 4});
        // The removed point's identifier is the smallest free one again.
        expected.push_back({n + 3, w.frames, "End", std::nullopt});
        EXPECT_EQ(Listed(path), expected);
        EXPECT_EQ(InInfo(path), expected);
        // libsndfile reads no cue chunk in an RF64 file.
        if (w.riff) {
            // Plain drops the region lengths, which this reader's list has no field for.
            EXPECT_EQ(wave_test::SndfileCues(path), Plain(expected));
        }
        EXPECT_EQ(Chapters(path), Plain(expected));

        EXPECT_EQ(AudioMd5(path), md5) << "the audio changed";
        const Bytes after = wave_test::ReadFile(path);
        // Removing or renaming a point must also clear the old text's bytes, not merely stop
        // pointing at them.
        EXPECT_FALSE(Contains(after, "Gone")) << "the removed label is still in the file";
        EXPECT_FALSE(Contains(after, "Verse one")) << "the old label is still in the file";
        if (w.riff) {
            EXPECT_EQ(KeptChunks(after), KeptChunks(before));
        }
        EXPECT_TRUE(RunQuietly("sox " + Quoted(path) + " -n")) << "sox refuses the file";
    }
}

// The section is compared whole, spacing included, and then looked for unchanged in the output of
// info, so a change to the layout of one command has to be made in both.
TEST_F(WavhostCue, ListsAsInfoShowsThem) {
    const std::string path = Path("take.wav");
    Make("sox -R -n -r 8000 -c 1 -b 16 " + Quoted(path) + " synth 1 sine 440");
    // With no edit option the command only lists, and a file without points gives the count line
    // alone and exit code 0.
    ToolRun run = Cue(path, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Cue points    : 0\n");
    ASSERT_EQ(Cue(path, "--add 100 'Take 1'").exitCode, 0);
    ASSERT_EQ(Cue(path, "--add 4000 Chorus --length 2000").exitCode, 0);
    run = Cue(path, "");
    const std::string section =
        "Cue points    : 2\n"
        "  1           : frame 100 \"Take 1\"\n"
        "  2           : frame 4000 \"Chorus\" (region of 2000 frames)\n";
    EXPECT_EQ(run.out, section);
    EXPECT_NE(Tool("info " + Quoted(path)).out.find(section), std::string::npos);
}

// The file has 8000 frames and a single point, number 1. That point makes the label cases fail for
// their text and not for a missing point, and gives the count that the message for point 7 quotes.
TEST_F(WavhostCue, RefusesWhatCannotBeDoneAndLeavesTheFileAsItWas) {
    const std::string path = Path("take.wav");
    Make("sox -R -n -r 8000 -c 1 -b 16 " + Quoted(path) + " synth 1 sine 440");
    ASSERT_EQ(Cue(path, "--add 100 One").exitCode, 0);
    const Bytes before = wave_test::ReadFile(path);
    struct Case {
        std::string arguments;
        int exit;
        const char* says;
    };
    // Several cases sit just over a limit: frame 8001 of 8000, and 7000 + 1001 = 8001. 4294967296
    // is one more than 32 bits hold and would become frame 0 if cut to that width. The byte
    // written as octal 377 never occurs in UTF-8.
    const Case cases[] = {
        {"--add 8001 Late", 2, "frame 8001 is past the end of the audio (8000 frames)"},
        {"--add 7000 Long --length 1001", 2, "runs past the end"},
        {"--add 10 x --length 0", 2, "at least one frame"},
        {"--add 4294967296 x", 2, "past the end"},
        {"--remove 7", 2, "no cue point 7 (the file has 1)"},
        {"--set 7 x", 2, "no cue point 7"},
        {"--set 1 \"$(printf 'bad\\377')\"", 2, "not text"},
        {"--set 1 \"$(printf 'two\\nlines')\"", 2, "not text"},
        {"--add ten x", 2, "whole number"},
        {"--length 5", 2, "--length goes with --add"},
        {"--add 1 a --remove 1", 2, "one at a time"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Cue(path, c.arguments);
        EXPECT_EQ(run.exitCode, c.exit) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << "\n" << run.err;
        // Compared after every case, so one refused edit that did write cannot be hidden by the
        // next, and the same starting bytes serve all cases.
        EXPECT_EQ(wave_test::ReadFile(path), before) << c.arguments;
    }
    // A dash stands for standard input, which an edit cannot change in place, so it is refused
    // although the redirected data is a good file.
    const ToolRun fromInput = Tool("cue - --add 1 x < " + Quoted(path));
    EXPECT_EQ(fromInput.exitCode, 2);
}

// These command lines are well formed and the file is at fault, so the exit code is 1, where a
// wrong command line gives 2. The missing file is tried both with a plain listing and with an
// edit, as each must give the reason.
TEST_F(WavhostCue, NamesTheSystemsReasonWhenTheFileCannotBeHad) {
    struct Case {
        std::string file;
        std::string arguments;
        const char* says;
    };
    ASSERT_TRUE(RunQuietly("mkdir " + Quoted(Path("folder"))));
    ASSERT_TRUE(RunQuietly("printf 'not a wave' > " + Quoted(Path("text.wav"))));
    const Case cases[] = {
        {Path("missing.wav"), "", "No such file or directory"},
        {Path("missing.wav"), "--add 1 x", "No such file or directory"},
        {Path("folder"), "--add 1 x", "directory"},
        {Path("text.wav"), "", "not a WAVE file"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Cue(c.file, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.file << " " << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.file << " " << c.arguments << "\n" << run.err;
    }
}

}  // namespace
