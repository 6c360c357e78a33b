// wavhost on Broadcast WAVE files: the descriptive chunks that info shows,
// the time code and INFO tags that timecode and meta write (read back by
// ffprobe and libsndfile), and trim keeping them on its output.
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace {

using Json = nlohmann::json;
using wave_test::Bytes;
using wave_test::Chunk;

using Output = wave_test::ToolOutput;

// Runs the wavhost program on recordings that carry time code and tags, and checks what it shows
// and what it writes. The recordings come from ffmpeg, or from DescribedFile, which lays out the
// chunks byte by byte. Tool starts wavhost, Tag asks ffprobe for one tag and Samples reads the
// audio through libsndfile, so an edit is judged by programs other than the one that made it.
// Tests that edit a file take its samples first and compare them at the end, since a change of
// metadata must leave the audio alone. Each test has its own scratch directory.
class WavhostBroadcast : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // stdout of the command; stderr goes to the test's log.
    static Output Shell(const std::string& command) { return wave_test::RunCapturing(command); }
    // The arguments are pasted into a shell command as they are, so callers put quotes around
    // paths and values.
    static Output Tool(const std::string& arguments) {
        return Shell(std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments);
    }
    // nw=1 and nk=1 make ffprobe print the bare value. A tag the file lacks comes back as an empty
    // string, which the trim test relies on.
    static std::string Tag(const std::string& path, const std::string& tag) {
        std::string out = Shell("ffprobe -v error -show_entries format_tags=" + tag +
                                " -of default=nw=1:nk=1 '" + path + "'")
                              .out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // An unreadable file gives an empty list instead of a failure; the comparison in the caller
    // has to catch it.
    static std::vector<short> Samples(const std::string& path) {
        wave_test::SndfileReader file(path);
        return file.ok() ? file.Read<short>() : std::vector<short>{};
    }

    // ffmpeg's Broadcast WAVE at 48 kHz: one hour past midnight, a
    // description and INFO tags.
    std::string Recording(const std::string& name) {
        const std::string path = Path(name);
        // The time reference counts samples: 172800000 / 48000 is 3600 s. The check is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(
            Shell("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=2:r=48000' -c:a pcm_s16le -write_bext 1 "
                  "-metadata description='take one' -metadata originator='Field Rec' "
                  "-metadata time_reference=172800000 -metadata title='Harbour' -metadata artist='Crew' '" +
                  path + "'")
                .exitCode,
            0);
        return path;
    }

    wave_test::ScratchDir scratch_{"wavhost-bwf"};
    std::string dir_;
};

// A file by hand with every descriptive chunk info shows: bext, iXML, INFO
// tags, and cue points with their labels.
Bytes DescribedFile() {
    wave_test::Format f;
    f.channels = 1;
    f.bits = 16;
    f.rate = 48000;
    // The fixed part of a bext chunk. Its fields sit at fixed offsets, and the zero fill ends the
    // texts that are shorter than their field.
    Bytes bext(602, 0);
    std::memcpy(bext.data(), "Scene 12A", 9);
    std::memcpy(bext.data() + 256, "Recorder", 8);
    std::memcpy(bext.data() + 320, "2024-05-06", 10);
    std::memcpy(bext.data() + 330, "10:11:12", 8);
    const uint64_t timeReference = 172800000;
    // Stores the number with its lowest byte first: 172800000 is 0x0A4CB800, so the bytes are 00
    // B8 4C 0A and four zeros.
    for (int i = 0; i < 8; ++i) bext[338 + i] = uint8_t(timeReference >> (8 * i));
    bext[346] = 1;
    const std::string xml =
        "<BWFXML><PROJECT>Harbour</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>A001</TAPE>"
        "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED></BWFXML>";
    Bytes cue;
    // The chunk opens with the number of cue points, which must match the rounds of the loop
    // below.
    wave_test::PutU32(cue, 2);
    for (uint32_t id : {1u, 2u}) {
        wave_test::PutU32(cue, id);
        wave_test::PutU32(cue, 0);
        wave_test::PutId(cue, "data");
        wave_test::PutU32(cue, 0);
        wave_test::PutU32(cue, 0);
        // The last field is the frame the point marks, so point 1 is at frame 1000 and point 2 at
        // 2000.
        wave_test::PutU32(cue, id * 1000);
    }
    Bytes label;
    // A label starts with the id of its cue point, which ties \"Verse\" to the second point.
    wave_test::PutU32(label, 2);
    label.insert(label.end(), {'V', 'e', 'r', 's', 'e', 0});
    // The cue points and their labels come after the audio, so a reader that stops at the data
    // chunk would miss them.
    return wave_test::List(
        "RIFF", "WAVE",
        {Chunk("fmt ", wave_test::FmtBody(f)), Chunk("bext", bext),
         Chunk("iXML", Bytes(xml.begin(), xml.end())),
         wave_test::List("LIST", "INFO",
                         {Chunk("INAM", {'T', 'i', 't', 'l', 'e', 0}), Chunk("ISFT", {'r', 'e', 'c', 0})}),
         Chunk("data", Bytes(9600, 0)), Chunk("cue ", cue),
         wave_test::List("LIST", "adtl", {Chunk("labl", label)})});
}

TEST_F(WavhostBroadcast, InfoShowsTheDescriptiveChunks) {
    const std::string path = Path("described.wav");
    const Bytes bytes = DescribedFile();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const Output json = Tool("info --json '" + path + "'");
    ASSERT_EQ(json.exitCode, 0);
    const Json info = Json::parse(json.out);
    EXPECT_EQ(info["bext"]["description"], "Scene 12A");
    EXPECT_EQ(info["bext"]["originator"], "Recorder");
    EXPECT_EQ(info["bext"]["origination_date"], "2024-05-06");
    EXPECT_EQ(info["bext"]["time_reference"], 172800000);
    // 172800000 samples at 48000 Hz are 3600 s, one hour exactly, so the frame field is 00.
    EXPECT_EQ(info["bext"]["time_code"], "01:00:00:00");
    EXPECT_EQ(info["bext"]["version"], 1);
    EXPECT_EQ(info["ixml"]["scene"], "12A");
    EXPECT_EQ(info["ixml"]["tape"], "A001");
    EXPECT_EQ(info["ixml"]["timecode_rate"], "25/1");
    // INFO tags are shown under plain names: INAM as title, ISFT as software.
    EXPECT_EQ(info["tags"]["title"], "Title");
    EXPECT_EQ(info["tags"]["software"], "rec");
    ASSERT_EQ(info["cue_points"].size(), 2u);
    // Index 1 is the point with id 2, the one the label belongs to.
    EXPECT_EQ(info["cue_points"][1]["frame"], 2000);
    EXPECT_EQ(info["cue_points"][1]["label"], "Verse");
    EXPECT_EQ(info["time_code"]["start"], "01:00:00:00");
    // The bext chunk as built here has no tape, so this value comes from the iXML text.
    EXPECT_EQ(info["time_code"]["tape"], "A001");

    const Output text = Tool("info '" + path + "'");
    ASSERT_EQ(text.exitCode, 0);
    for (const char* shown : {"Scene 12A", "172800000 samples (01:00:00:00)", "scene 12A", "tape A001",
                              "Tag title     : Title", "frame 2000 \"Verse\""}) {
        EXPECT_NE(text.out.find(shown), std::string::npos) << shown << " in\n" << text.out;
    }
    // A file without any of them has nulls and empty lists.
    const std::string plain = Path("plain.wav");
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + plain + "' synth 0.1 sine 300").exitCode, 0);
    const Json none = Json::parse(Tool("info --json '" + plain + "'").out);
    EXPECT_TRUE(none["bext"].is_null());
    EXPECT_TRUE(none["ixml"].is_null());
    EXPECT_TRUE(none["tags"].empty());
    EXPECT_TRUE(none["cue_points"].empty());
    EXPECT_TRUE(none["time_code"].is_null());
}

TEST_F(WavhostBroadcast, TimeCodeByNameIsReadBackByOtherPrograms) {
    const std::string path = Recording("take.wav");
    const std::vector<short> before = Samples(path);
    Output shown = Tool("timecode '" + path + "'");
    ASSERT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.out.find("start"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("01:00:00:00"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("take one"), std::string::npos) << shown.out;

    ASSERT_EQ(Tool("timecode '" + path + "' --start 10:00:00:00 --rate 25 --tape A001").exitCode, 0);
    // Ten hours are 36000 s, times 48000 samples a second.
    EXPECT_EQ(Tag(path, "time_reference"), "1728000000");
    Json json = Json::parse(Tool("timecode --json '" + path + "'").out);
    EXPECT_EQ(json["start"], "10:00:00:00");
    EXPECT_EQ(json["rate"], "25");
    EXPECT_EQ(json["tape"], "A001");
    EXPECT_EQ(json["description"], "take one");  // kept: not named

    ASSERT_EQ(
        Tool("timecode '" + path + "' --set --start '00:01:00;02' --rate '29.97 DF' --description 'take two'")
            .exitCode,
        0);
    // Drop-frame counting skips the numbers ;00 and ;01 at this minute, so 00:01:00;02 is frame
    // 1800. At 1001/30000 s a frame that is 60.06 s, or 2882880 samples.
    EXPECT_EQ(Tag(path, "time_reference"), "2882880");
    // ffprobe gives the description back under the name comment.
    EXPECT_EQ(Tag(path, "comment"), "take two");
    json = Json::parse(Tool("timecode --json '" + path + "'").out);
    EXPECT_EQ(json["start"], "00:01:00;02");
    // The second call named no tape, so the one from the first call has to survive.
    EXPECT_EQ(json["tape"], "A001");

    // Named options and the five strings do not mix.
    EXPECT_EQ(Tool("timecode '" + path + "' --set a b c d e --start 01:00:00:00").exitCode, 2);
    // Covers both edits and the refused command: the samples are still those read before them.
    EXPECT_EQ(Samples(path), before);
}

TEST_F(WavhostBroadcast, MetaSetsInfoTagsByNameFromText) {
    const std::string path = Recording("tags.wav");
    const std::vector<short> before = Samples(path);
    ASSERT_EQ(Tool("meta '" + path + "' --set INAM --text 'New Title'").exitCode, 0);
    // A tag can be named by a word such as genre as well as by its four-character code.
    ASSERT_EQ(Tool("meta '" + path + "' --set genre --text 'Field recording'").exitCode, 0);
    EXPECT_EQ(Tag(path, "title"), "New Title");
    EXPECT_EQ(Tag(path, "genre"), "Field recording");
    // A tag that neither call named keeps ffmpeg's value.
    EXPECT_EQ(Tag(path, "artist"), "Crew");
    const Output got = Tool("meta '" + path + "' --get title");
    ASSERT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, "New Title\n");
    // --text and --from both supply the content, so giving the two together is a usage error.
    EXPECT_EQ(Tool("meta '" + path + "' --set INAM --text x --from /dev/null").exitCode, 2);
    EXPECT_EQ(Tool("meta '" + path + "' --set nonsense --text x").exitCode, 2);
    EXPECT_EQ(Samples(path), before);
}

// Writers in two processes at once: each set lands.
TEST_F(WavhostBroadcast, ConcurrentSetsAllLand) {
    const std::string path = Recording("shared.wav");
    std::string script;
    // Each round starts three writers in the background on the same file. The wait lets them all
    // end before the values are read back, so an edit lost to another writer shows in that round.
    for (int i = 0; i < 8; ++i) {
        script += "'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' meta '" + path + "' --set ICMT --text c" +
                  std::to_string(i) + " >/dev/null & ";
        script += "'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' meta '" + path + "' --set note" +
                  " --text n" + std::to_string(i) + " >/dev/null & ";
        script += "'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' timecode '" + path +
                  "' --start 02:00:00:0" + std::to_string(i) + " >/dev/null & wait; ";
        // grep -x matches whole lines, so the value has to be exactly the one written in this
        // round.
        script += "'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' meta '" + path +
                  "' --get ICMT | grep -qx c" + std::to_string(i) + " && ";
        script += "'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' meta '" + path +
                  "' --get note -o - | grep -qx n" + std::to_string(i) + " && ";
        // The && chain ends here: if one of the three values is missing, exit 1 stops the script
        // and the test sees that code.
        script += "'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' timecode '" + path +
                  "' | grep -q 02:00:00:0" + std::to_string(i) + " || exit 1; ";
    }
    EXPECT_EQ(Shell("bash -c \"" + script + "\"").exitCode, 0);
}

TEST_F(WavhostBroadcast, TrimKeepsTheDescriptionUnlessAskedNotTo) {
    const std::string path = Recording("long.wav");
    const std::string kept = Path("kept.wav");
    ASSERT_EQ(Tool("trim '" + path + "' --start 48000 --frames 24000 -o '" + kept + "'").exitCode, 0);
    // The copy starts 48000 samples into the recording, so its time reference grows by as much:
    // 172800000 + 48000.
    EXPECT_EQ(Tag(kept, "time_reference"), "172848000");
    EXPECT_EQ(Tag(kept, "title"), "Harbour");
    EXPECT_EQ(Tag(kept, "artist"), "Crew");
    EXPECT_EQ(Tag(kept, "comment"), "take one");
    const Json tc = Json::parse(Tool("timecode --json '" + kept + "'").out);
    // 48000 samples are one second at this rate, which moves the start from 01:00:00:00.
    EXPECT_EQ(tc["start"], "01:00:01:00");
    const std::vector<short> source = Samples(path);
    const std::vector<short> copied = Samples(kept);
    // Has to hold before std::equal runs, which takes its length from the copy and indexes the
    // source from 48000 on.
    ASSERT_EQ(copied.size(), 24000u);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), source.begin() + 48000));

    const std::string bare = Path("bare.wav");
    ASSERT_EQ(
        Tool("trim '" + path + "' --start 48000 --frames 24000 --no-metadata -o '" + bare + "'").exitCode, 0);
    EXPECT_EQ(Tag(bare, "time_reference"), "");
    EXPECT_EQ(Tag(bare, "title"), "");
    // Leaving the metadata out must not change which samples are copied.
    EXPECT_EQ(Samples(bare), copied);
}

}  // namespace
