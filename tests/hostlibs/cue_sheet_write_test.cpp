// A whole cue sheet written over a file's own, as a trim writes the sheet of
// its range: the new points with the associated data given, nothing of the
// old points left in the file's bytes, every other chunk kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bwf_fixtures.h"
#include "corvex/cue_points.h"
#include "cue_fixtures.h"
#include "kernel_files.h"
#include "riff_fixtures.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;
using wave_test::CueBody;
using wave_test::KeyedText;
using wave_test::List;
using wave_test::RegionText;

bool Contains(const Bytes& haystack, const std::string& text) {
    const Bytes needle = TextBytes(text);
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

const Bytes kAudio = Samples(1000);
const Bytes kInfo = List("LIST", "INFO", {Chunk("INAM", TextBytes(std::string("Harbour\0", 8)))});

// A point at 100 with a note, a region [300, 500) with an embedded file, and
// a sub-chunk that names no point.
Bytes Marked() {
    return ByteWave({Mono8Format(), Chunk("data", kAudio), kInfo,
                     Chunk("cue ", CueBody({{1, 100}, {2, 300}})),
                     List("LIST", "adtl",
                          {KeyedText("labl", 1, "One"), KeyedText("labl", 2, "Two"),
                           KeyedText("note", 1, "first take's note"), RegionText(2, 200),
                           Chunk("zzzz", TextBytes("keep me")), KeyedText("file", 2, "a picture")})});
}

class CueSheetWrite : public ScratchTakeTest {};

TEST_F(CueSheetWrite, TheSheetGivenReplacesTheFilesOwn) {
    struct Case {
        const char* name;
        uint32_t start, frames;  // the range whose sheet is written
        std::vector<wave_test::SndfileCue> shown;
        std::vector<const char*> kept, gone;
    };
    const Case cases[] = {
        {"the range [200, 400)",
         200,
         200,
         {{2, 100, "Two"}},
         {"a picture", "keep me"},
         {"One", "first take"}},
        {"a range without points", 600, 100, {}, {}, {"One", "Two", "first take", "a picture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StoreFile(path_, Marked()));
        corvex::CueSheet sheet;
        {
            KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
            ASSERT_TRUE(file.ok());
            ASSERT_EQ(corvex::ReadCueSheet(file.get(), &sheet), kVfwOk);
            const corvex::CueSheet within = corvex::CueSheetWithin(sheet, c.start, c.frames);
            bool visible = false;
            ASSERT_EQ(corvex::WriteCueSheet(file.get(), within, &visible), kVfwOk);
            EXPECT_TRUE(visible);
            ASSERT_EQ(corvex::ReadCueSheet(file.get(), &sheet), kVfwOk);
        }
        std::vector<std::optional<uint32_t>> regions;
        for (const corvex::CueMarker& m : sheet.markers) regions.push_back(m.regionLength);
        if (!c.shown.empty()) {
            // The region [300, 500) cut at the range's end, 400.
            EXPECT_EQ(regions, (std::vector<std::optional<uint32_t>>{100u}));
        }
        EXPECT_EQ(wave_test::SndfileCues(path_), c.shown);
        const Bytes after = wave_test::ReadFile(path_);
        for (const char* text : c.kept) EXPECT_TRUE(Contains(after, text)) << text;
        for (const char* text : c.gone) EXPECT_FALSE(Contains(after, text)) << text;
        EXPECT_EQ(LastChunk(after, "cue ").has_value(), !c.shown.empty());
        EXPECT_TRUE(std::search(after.begin(), after.end(), kAudio.begin(), kAudio.end()) != after.end());
        EXPECT_TRUE(std::search(after.begin(), after.end(), kInfo.begin(), kInfo.end()) != after.end());
    }
}

}  // namespace
