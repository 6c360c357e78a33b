// wavhost trim carrying cue points, labels, notes and regions into its
// output: points inside the range moved back by its start, those outside
// gone with everything said of them, regions cut to the range; read back by
// ffprobe (chapters), libsndfile and wavhost cue, all before the data, the
// audio unchanged. And what a failed trim says it left at OUT.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cue_fixtures.h"
#include "riff_walk.h"
#include "sndfile_reader.h"
#include "wav_builder.h"
#include "wavhost_cue_readers.h"
#include "wavhost_run.h"

namespace wavhost_test {
namespace {

using wave_test::Bytes;
using wave_test::Quoted;
using wave_test::SndfileCue;

using Point = ListedCue;

// Runs trim and reads the result back three ways, so that an error shared by wavhost's writer and
// its own reader still shows up in libsndfile or ffprobe.
class WavhostTrimCue : public WavhostRun {
protected:
    ToolRun Trim(const std::string& in, uint32_t start, uint32_t frames, const std::string& out,
                 const std::string& extra = "") const {
        return Tool("trim " + Quoted(in) + " --start " + std::to_string(start) + " --frames " +
                    std::to_string(frames) + " -o " + Quoted(out) + " " + extra);
    }

    // The listing is the reading that gives region lengths as well as places and labels. A failed
    // run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
    std::vector<Point> Listed(const std::string& path) const {
        const ToolRun run = Tool("cue " + Quoted(path) + " --json");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ListedCues(nlohmann::json::parse(run.out)["cue_points"]);
    }

    std::vector<SndfileCue> Chapters(const std::string& path) const {
        const ToolRun run = Shell("ffprobe -v error -show_chapters -of json " + Quoted(path));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ChaptersOf(run.out);
    }

    // The trimmed file ends with its data chunk, every other item before
    // it, and libsndfile reads from it the source's frames from start on,
    // sample for sample.
    static void ExpectRangeAndPlaces(const std::string& source, const std::string& trimmed, uint32_t start,
                                     uint32_t frames) {
        // An ASSERT that fails in here returns from this helper only; the calling test goes on.
        const Bytes file = wave_test::ReadFile(trimmed);
        const std::vector<wave_test::RiffChunk> chunks = wave_test::TopLevelChunks(file);
        const auto data = std::find_if(chunks.begin(), chunks.end(),
                                       [](const wave_test::RiffChunk& c) { return c.id == "data"; });
        ASSERT_NE(data, chunks.end());
        // RIFF pads a chunk of odd size with one byte that its size field does not count, so size
        // & 1 adds that byte before the comparison with the file's end.
        EXPECT_EQ(data->bodyOffset + data->size + (data->size & 1), file.size()) << "chunks after the data";
        // The search stops at the data chunk, so a cue chunk placed after it would not count.
        EXPECT_TRUE(std::any_of(chunks.begin(), data, [](const auto& c) { return c.id == "cue "; }));

        wave_test::SndfileReader whole(source), part(trimmed);
        ASSERT_TRUE(whole.ok() && part.ok());
        ASSERT_EQ(part.info().frames, sf_count_t(frames));
        ASSERT_EQ(part.info().channels, whole.info().channels);
        ASSERT_TRUE(whole.Seek(start));
        // sf_readf_int counts in frames but fills one int per channel: 8000 stereo frames need
        // 16000 ints.
        const std::size_t samples = std::size_t(frames) * whole.info().channels;
        // Integers keep 16-bit samples exact, so the comparison needs no tolerance.
        std::vector<int> expected(samples), got(samples);
        ASSERT_EQ(sf_readf_int(whole.get(), expected.data(), frames), sf_count_t(frames));
        ASSERT_EQ(sf_readf_int(part.get(), got.data(), frames), sf_count_t(frames));
        EXPECT_TRUE(expected == got) << "the trimmed audio differs from the source's range";
    }
};

constexpr uint32_t kStart = 4000;
constexpr uint32_t kFrames = 8000;

// 16-bit stereo at 8000 Hz, 16000 frames of a ramp, with a cue chunk and an
// adtl list after the data as recorders leave them. Each point tries one
// edge of the range [4000, 12000).
Bytes MarkedRecording() {
    wave_test::Format format;
    format.channels = 2;
    format.rate = 8000;
    format.bits = 16;
    Bytes data;
    for (uint32_t i = 0; i < 16000; ++i) {
        // Both ramps wrap at 16 bits. Since 7 is odd, i * 7 repeats only after 65536 frames, so
        // all 16000 left samples differ and a range off by a single frame cannot match. The right
        // channel runs down instead, which shows swapped channels.
        wave_test::PutU16(data, uint16_t(i * 7));
        wave_test::PutU16(data, uint16_t(0x8000 - i * 3));
    }
    Bytes wave;
    wave_test::PutId(wave, "WAVE");
    const auto append = [&](const Bytes& chunk) { wave.insert(wave.end(), chunk.begin(), chunk.end()); };
    append(wave_test::Chunk("fmt ", wave_test::FmtBody(format)));
    append(wave_test::Chunk("data", data));
    // Pairs of id and frame. Points 2 and 5 sit on the first and last frames of the range, 4000
    // and 11999; point 6 at 12000 is the first frame past it.
    append(wave_test::Chunk(
        "cue ",
        wave_test::CueBody(
            {{1, 100}, {2, 4000}, {3, 3000}, {4, 10000}, {5, 11999}, {6, 12000}, {7, 1000}, {8, 2000}})));
    using wave_test::KeyedText;
    using wave_test::RegionText;
    // RegionText gives a point a length in frames. Region 3 covers 3000 to 5000 and reaches 1000
    // frames into the range; region 4 covers 10000 to 15000 and loses all but 2000. Region 7
    // covers 1000 to 4000, ending just where the range begins, so it shares no frame with it.
    // Region 8 covers 2000 to 16000, more than the whole range.
    append(wave_test::List(
        "LIST", "adtl",
        {KeyedText("labl", 1, "before the range"), KeyedText("labl", 2, "at the start"),
         KeyedText("labl", 3, "straddles the start"), KeyedText("labl", 4, "runs past the end"),
         KeyedText("labl", 5, "last frame"), KeyedText("labl", 6, "just past the end"),
         KeyedText("labl", 7, "ends at the start"), KeyedText("labl", 8, "covers all"),
         KeyedText("note", 1, "dropped note"), KeyedText("note", 5, "kept note"), RegionText(3, 2000),
         RegionText(4, 5000), RegionText(7, 3000), RegionText(8, 14000)}));
    return wave_test::Chunk("RIFF", wave);
}

TEST_F(WavhostTrimCue, PointsInsideMoveRegionsAreCutAndTheRestGo) {
    const std::string source = Path("marked.wav");
    ASSERT_TRUE(wave_test::WriteFile(source, MarkedRecording()));
    const std::string out = Path("marked-trim.wav");
    const ToolRun run = Trim(source, kStart, kFrames, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Id, new frame, label and region length. Places are the old ones less 4000, so 10000 becomes
    // 6000 and 11999 becomes 7999. Points 3 and 8 lie before the range but stay, at frame 0,
    // because their regions reach into it; their lengths count only the frames inside.
    const std::vector<Point> expected = {
        {2, 0, "at the start", std::nullopt}, {3, 0, "straddles the start", 1000},
        {4, 6000, "runs past the end", 2000}, {5, 7999, "last frame", std::nullopt},
        {8, 0, "covers all", 8000},
    };
    EXPECT_EQ(Listed(out), expected);
    EXPECT_EQ(wave_test::SndfileCues(out), Plain(expected));
    EXPECT_EQ(Chapters(out), Plain(expected));
    ExpectRangeAndPlaces(source, out, kStart, kFrames);

    const Bytes bytes = wave_test::ReadFile(out);
    // Searching the raw bytes also finds text left behind for a point that is gone, which a reader
    // going by the cue points could pass over.
    EXPECT_TRUE(ContainsText(bytes, "kept note"));
    for (const char* gone : {"before the range", "just past the end", "ends at the start", "dropped note"})
        EXPECT_FALSE(ContainsText(bytes, gone)) << gone;
    // dwPosition moves with the frame: each point's is its sample offset.
    const auto cue = wave_test::FindChunk(bytes, "cue ");
    ASSERT_TRUE(cue);
    for (uint32_t i = 0; i < wave_test::GetU32(bytes, cue->bodyOffset); ++i) {
        // The cue body is a four-byte count followed by records of 24 bytes. In each record
        // dwPosition is at byte 4 and the sample offset at byte 20.
        const std::size_t at = cue->bodyOffset + 4 + 24 * i;
        EXPECT_EQ(wave_test::GetU32(bytes, at + 4), wave_test::GetU32(bytes, at + 20)) << "point " << i;
    }
}

TEST_F(WavhostTrimCue, NoMetadataLeavesTheCuePointsOut) {
    const std::string source = Path("bare-src.wav");
    ASSERT_TRUE(wave_test::WriteFile(source, MarkedRecording()));
    const std::string out = Path("bare.wav");
    const ToolRun run = Trim(source, kStart, kFrames, out, "--no-metadata");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Listing a file without cue points must still succeed and give an empty array. The check
    // after it makes sure the chunk itself is absent, not merely empty.
    EXPECT_EQ(Listed(out), std::vector<Point>{});
    EXPECT_FALSE(wave_test::FindChunk(wave_test::ReadFile(out), "cue "));
}

TEST_F(WavhostTrimCue, CarriesTheCuePointsOfAnotherWritersFileAlsoFromStandardInput) {
    const std::string source = Path("sndfile.wav");
    ASSERT_TRUE(wave_test::WriteWithSndfileCues(source, 7));
    const auto own = wave_test::SndfileCues(source);
    ASSERT_TRUE(own && own->size() == 7u);
    // [2500, 5500): the points at 3000, 4000 and 5000, ids 3 to 5.
    std::vector<SndfileCue> expected;
    // Point id stands at frame id * 1000 in the source, so ids 3 to 5 land at 500, 1500 and 2500.
    // Names come from libsndfile's reading of the source, where id 3 has index 2.
    for (uint32_t id = 3; id <= 5; ++id) expected.push_back({id, id * 1000 - 2500, (*own)[id - 1].name});
    // With cat in front, standard input is a pipe, which cannot be seeked, yet the result must
    // match the one from the named file.
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "from standard input" : "from the file");
        const std::string out = Path(piped ? "piped.wav" : "named.wav");
        const ToolRun run = piped
                                ? Shell("cat " + Quoted(source) + " | '" + WAVE_TEST_BIN_DIR +
                                        "/wavhost' trim - --start 2500 " + "--frames 3000 -o " + Quoted(out))
                                : Trim(source, 2500, 3000, out);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(wave_test::SndfileCues(out), expected);
        EXPECT_EQ(Plain(Listed(out)), expected);
        EXPECT_EQ(Chapters(out), expected);
        ExpectRangeAndPlaces(source, out, 2500, 3000);
    }
}

TEST_F(WavhostTrimCue, AFailedTrimSaysWhatItLeftAtTheTarget) {
    const std::string source = Path("big.wav");
    // Two seconds at 8000 Hz make the 16000 frames that the trim below asks for, so it fails from
    // the size limit and not from its range.
    Make("sox -R -n -r 8000 -c 2 -b 16 " + Quoted(source) + " synth 2 sine 440");
    // A file size limit stands in for a full disk.
    const auto limited = [&](const std::string& out) {
        // With XFSZ ignored, a write past the limit returns an error instead of killing the
        // process, so wavhost can still report it. The 16 blocks are 16 KiB at most, while 16000
        // stereo frames of 16 bits need 64000 bytes. The parentheses keep the limit and the trap
        // inside this one run.
        return Shell("(trap '' XFSZ; ulimit -f 16; '" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' trim " +
                     Quoted(source) + " --start 0 --frames 16000 -o " + Quoted(out) + ")");
    };
    struct Case {
        bool existed;
        std::string says;
    };
    const Case cases[] = {{false, "; nothing was written to OUT\n"}, {true, "; OUT was left as it was\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existed ? "OUT existed" : "OUT new");
        const std::string out = Path(c.existed ? "stood.wav" : "new.wav");
        // Four bytes that are no WAV file, so whatever trim wrote over them would show.
        const Bytes before = {'k', 'e', 'e', 'p'};
        if (c.existed) {
            ASSERT_TRUE(wave_test::WriteFile(out, before));
        }
        const ToolRun run = limited(out);
        EXPECT_EQ(run.exitCode, 1);
        std::string says = c.says;
        // Puts the real path in place of the word OUT, three characters long, since the message
        // names the file it was given.
        says.replace(says.find("OUT"), 3, out);
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        if (c.existed) {
            EXPECT_EQ(wave_test::ReadFile(out), before);
        } else {
            // Not even a partial file may remain under the new name.
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

}  // namespace
}  // namespace wavhost_test
