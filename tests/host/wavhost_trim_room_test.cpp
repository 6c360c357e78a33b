// wavhost trim carrying a recording's metadata: the items land in the room
// the output keeps before its data chunk, later edits stay there, and
// libsndfile, ffmpeg and sox read the trimmed audio bit-exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "riff_walk.h"
#include "sndfile_reader.h"
#include "wavhost_run.h"

namespace wavhost_test {
namespace {

using wave_test::Bytes;
using wave_test::RiffChunk;

constexpr uint32_t kStart = 48000;
constexpr uint32_t kFrames = 30000;

bool IsFiller(const std::string& id) { return id == "JUNK" || id == "junk" || id == "PAD " || id == "FLLR"; }

// The items of a file before and after its data chunk, fillers left out.
struct ItemPlaces {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::optional<RiffChunk> data;
    bool endsWithData = false;  // nothing but the data's pad byte after it
};

ItemPlaces PlacesOf(const Bytes& file) {
    ItemPlaces places;
    for (const RiffChunk& c : wave_test::TopLevelChunks(file)) {
        if (c.id == "data") {
            places.data = c;
            places.endsWithData = c.bodyOffset + c.size + (c.size & 1) == file.size();
        } else if (!IsFiller(c.id) && c.id != "fmt ") {
            (places.data ? places.after : places.before).push_back(c.id);
        }
    }
    return places;
}

bool Holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class WavhostTrimRoom : public WavhostRun {
protected:
    // A 24-bit stereo recording as a field recorder leaves it: bext with a
    // coding history and INFO tags by ffmpeg, then an iXML of xmlBytes.
    std::string Recording(std::size_t xmlBytes) {
        const std::string path = Path("source.wav");
        Make(
            "ffmpeg -v error -nostdin -y -f lavfi -i "
            "'aevalsrc=0.4*sin(2*PI*440*t)+0.3*(random(0)-0.5)|0.4*sin(2*PI*660*t)+0.3*(random(1)-0.5):"
            "s=48000:d=2' -c:a pcm_s24le -write_bext 1 -metadata time_reference=172800000 "
            "-metadata coding_history='A=PCM,F=48000,W=24,M=stereo,T=field recorder' "
            "-metadata title=Harbour -metadata artist=Crew '" +
            path + "'");
        xml_ = "<BWFXML><PROJECT>harbour</PROJECT><NOTE>";
        const std::string end = "</NOTE></BWFXML>";
        while (xml_.size() + end.size() < xmlBytes) xml_ += char('a' + xml_.size() % 26);
        xml_ += end;
        const std::string& xml = xml_;
        const std::string xmlPath = Path("ixml.xml");
        EXPECT_TRUE(wave_test::WriteFile(xmlPath, Bytes(xml.begin(), xml.end())));
        const ToolRun set = Tool("meta '" + path + "' --set iXML --from '" + xmlPath + "'");
        EXPECT_EQ(set.exitCode, 0) << set.err;
        return path;
    }

    // The range's samples as libsndfile, ffmpeg and sox read them from the
    // source, against the whole of the trimmed file as each reads it.
    void ExpectTheRange(const std::string& source, const std::string& trimmed) {
        wave_test::SndfileReader whole(source);
        ASSERT_TRUE(whole.ok() && whole.Seek(kStart));
        const std::vector<int> range = whole.Read<int>(kFrames);
        wave_test::SndfileReader cut(trimmed);
        ASSERT_TRUE(cut.ok()) << "libsndfile refuses the trimmed file";
        EXPECT_EQ(cut.info().frames, kFrames);
        EXPECT_TRUE(cut.Read<int>() == range) << "libsndfile reads other samples";

        const std::string raw = " -f s32le -c:a pcm_s32le ";
        Make("ffmpeg -v error -nostdin -y -i '" + source +
             "' -af atrim=start_sample=" + std::to_string(kStart) +
             ":end_sample=" + std::to_string(kStart + kFrames) + raw + "'" + Path("source.ff") + "'");
        Make("ffmpeg -v error -nostdin -y -i '" + trimmed + "'" + raw + "'" + Path("trimmed.ff") + "'");
        const Bytes ffmpegRange = wave_test::ReadFile(Path("source.ff"));
        EXPECT_EQ(ffmpegRange.size(), std::size_t(kFrames) * 8);
        EXPECT_TRUE(wave_test::ReadFile(Path("trimmed.ff")) == ffmpegRange) << "ffmpeg decodes other samples";

        const std::string soxRaw = " -t raw -e signed-integer -b 32 ";
        Make("sox '" + source + "'" + soxRaw + "'" + Path("source.sox") + "' trim " + std::to_string(kStart) +
             "s " + std::to_string(kFrames) + "s");
        Make("sox '" + trimmed + "'" + soxRaw + "'" + Path("trimmed.sox") + "'");
        EXPECT_TRUE(wave_test::ReadFile(Path("trimmed.sox")) == wave_test::ReadFile(Path("source.sox")))
            << "sox reads other samples";
    }

    std::string Trim(const std::string& source) {
        const std::string out = Path("trimmed.wav");
        const ToolRun run = Tool("trim '" + source + "' --start " + std::to_string(kStart) + " --frames " +
                                 std::to_string(kFrames) + " -o '" + out + "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return out;
    }

    std::string xml_;  // the source's iXML
};

// The carried items stand between fmt and data, the audio on a 4096-byte
// boundary and nothing after it; the source's own iXML (2 KiB, or 40 KiB,
// which a fixed room would not hold) sizes the room.
TEST_F(WavhostTrimRoom, CarriedItemsGoBeforeTheData) {
    for (const std::size_t xmlBytes : {std::size_t(2000), std::size_t(40000)}) {
        SCOPED_TRACE(std::to_string(xmlBytes) + " bytes of iXML");
        const std::string source = Recording(xmlBytes);
        ASSERT_FALSE(PlacesOf(wave_test::ReadFile(source)).after.empty())
            << "the source is meant to hold items after its data";
        const std::string out = Trim(source);
        const Bytes file = wave_test::ReadFile(out);
        const ItemPlaces places = PlacesOf(file);
        ASSERT_TRUE(places.data);
        for (const char* id : {"bext", "iXML", "LIST"}) EXPECT_TRUE(Holds(places.before, id)) << id;
        EXPECT_TRUE(places.after.empty()) << places.after.front() << " went after the data";
        EXPECT_TRUE(places.endsWithData);
        EXPECT_EQ(places.data->bodyOffset % 4096, 0u);
        EXPECT_EQ(file.size(), places.data->bodyOffset + std::size_t(kFrames) * 6);
        const std::vector<RiffChunk> chunks = wave_test::TopLevelChunks(file);
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].id, "JUNK") << "the room for a ds64 chunk";
        EXPECT_EQ(chunks[0].headerAt, 12u);
        EXPECT_EQ(chunks[0].size, 28u);
        EXPECT_EQ(chunks[1].id, "fmt ");
        EXPECT_EQ(Tool("meta '" + out + "' --get iXML -o -").out, xml_);
        ExpectTheRange(source, out);
    }
}

// Cue points set on the trimmed file, then twenty rounds of edits of it (a
// comment, the time code, the iXML grown), keep every item before the data
// and the file at its length.
TEST_F(WavhostTrimRoom, LaterEditsStayBeforeTheData) {
    const std::string source = Recording(3000);
    const std::string out = Trim(source);
    const std::size_t length = wave_test::ReadFile(out).size();
    // Two cue points, set as any item is.
    Bytes cue;
    wave_test::PutU32(cue, 2);
    for (const uint32_t frame : {100u, 20000u}) {
        wave_test::PutU32(cue, frame / 100);
        wave_test::PutU32(cue, frame);
        wave_test::PutId(cue, "data");
        for (const uint32_t field : {0u, 0u, frame}) wave_test::PutU32(cue, field);
    }
    ASSERT_TRUE(wave_test::WriteFile(Path("cue.bin"), cue));
    const ToolRun setCue = Tool("meta '" + out + "' --set 'cue ' --from '" + Path("cue.bin") + "'");
    ASSERT_EQ(setCue.exitCode, 0) << setCue.err;
    EXPECT_TRUE(Holds(PlacesOf(wave_test::ReadFile(out)).before, "cue "));
    std::string xml = "<BWFXML><NOTE>";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ToolRun run = Tool("meta '" + out + "' --set ICMT --text 'take " + std::to_string(round) +
                           std::string(std::size_t(round) * 7, '+') + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = Tool("timecode '" + out + "' --start 01:00:" + std::to_string(10 + round) +
                   ":00 --rate 25 --tape REEL" + std::to_string(round));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        xml += std::string(100, char('a' + round));
        ASSERT_TRUE(wave_test::WriteFile(Path("grown.xml"), Bytes(xml.begin(), xml.end())));
        run = Tool("meta '" + out + "' --set iXML --from '" + Path("grown.xml") + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Bytes file = wave_test::ReadFile(out);
        const ItemPlaces places = PlacesOf(file);
        EXPECT_TRUE(places.after.empty()) << places.after.front() << " went after the data";
        EXPECT_TRUE(places.endsWithData);
        EXPECT_EQ(file.size(), length);
    }
    EXPECT_EQ(Tool("meta '" + out + "' --get ICMT").exitCode, 0);
    ExpectTheRange(source, out);
}

// An item larger than the most room a trim keeps goes after the data, as
// the edit rule puts what does not fit; the audio still reads the same.
TEST_F(WavhostTrimRoom, AnItemPastTheRoomGoesAfterTheData) {
    const std::string source = Recording(3 << 20);
    const std::string out = Trim(source);
    const ItemPlaces places = PlacesOf(wave_test::ReadFile(out));
    ASSERT_TRUE(places.data);
    EXPECT_TRUE(Holds(places.before, "bext"));
    EXPECT_TRUE(Holds(places.after, "iXML"));
    EXPECT_EQ(places.data->bodyOffset % 4096, 0u);
    EXPECT_LE(places.data->bodyOffset, (1u << 20) + 4096);
    EXPECT_TRUE(Tool("meta '" + out + "' --get iXML -o -").out == xml_);
    ExpectTheRange(source, out);
}

}  // namespace
}  // namespace wavhost_test
