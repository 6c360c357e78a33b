// The cue sheet's edits on files built byte by byte: what each edit leaves
// (read back by the library and by libsndfile), every other byte kept, and
// a process killed or a write failing at each write of an edit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "bwf_fixtures.h"
#include "corvex/cue_points.h"
#include "corvex/time_code.h"
#include "cue_fixtures.h"
#include "kernel_files.h"
#include "riff_fixtures.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;
using wave_test::CueBody;
using wave_test::KeyedText;
using wave_test::List;
using wave_test::RegionText;

// What a reader shows of a point: identifier, frame, label and region.
struct Shown {
    // The id that ties a cue point to its label, note and region in the adtl list. The defaulted
    // comparison below covers all four fields, and since a Sheet is a vector, sheets are equal
    // only when their points also come in the same order.
    uint32_t id;
    uint32_t frame;
    std::string label;
    std::optional<uint32_t> region;
    bool operator==(const Shown&) const = default;
};
using Sheet = std::vector<Shown>;

// Returns nullopt when the file can't be opened or its sheet can't be read, and an empty Sheet
// when it has no points. Tests compare the result with a Sheet directly, so an unreadable file
// never passes for an empty one.
std::optional<Sheet> ReadShown(const std::string& path) {
    KernelFile file(path, GENERIC_READ);
    corvex::CueSheet sheet;
    // The order matters: ReadCueSheet is reached only with a file that opened.
    if (!file.ok() || corvex::ReadCueSheet(file.get(), &sheet) != kVfwOk) return std::nullopt;
    Sheet shown;
    for (const corvex::CueMarker& m : sheet.markers)
        shown.push_back({m.id, m.frame, m.label, m.regionLength});
    return shown;
}

// Text for failure messages only. kBefore comes out as "1@100 'One'; 2@300 'Two'+200; ", where the
// number after the plus is the region's length.
std::string Describe(const std::optional<Sheet>& sheet) {
    if (!sheet) return "unreadable";
    std::string text;
    for (const Shown& s : *sheet) {
        text += std::to_string(s.id) + "@" + std::to_string(s.frame) + " '" + s.label + "'" +
                (s.region ? "+" + std::to_string(*s.region) : "") + "; ";
    }
    return text.empty() ? "no points" : text;
}

// A plain byte search that knows nothing of chunk bounds, so it also finds text left outside any
// chunk a reader would visit. An empty needle counts as found in any non-empty file; a text
// expected to be gone must therefore not be empty.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}
bool Contains(const Bytes& haystack, const std::string& text) { return Contains(haystack, TextBytes(text)); }

// Two points, a region and data that no edit here should touch: a note, an
// embedded-file chunk and a sub-chunk of a kind no reader knows, then an
// INFO list.
const Bytes kNote = KeyedText("note", 1, "first take's note");
// Built without a point's identifier, unlike its neighbours, so it belongs to no point and has to
// survive the removal of either one.
const Bytes kUnknown = Chunk("zzzz", TextBytes("keep me"));
// Keyed to point 2, so it stays through edits that keep that point and goes when the point is
// removed.
const Bytes kFile = KeyedText("file", 2, "a picture");
// The explicit length of 8 keeps the closing NUL in the body; built from the literal alone, the
// string would stop at seven characters.
const Bytes kInfo = List("LIST", "INFO", {Chunk("INAM", TextBytes(std::string("Harbour\0", 8)))});
const Bytes kAudio = Samples(1000);

// Builds the same points and data in two layouts. With true, the cue chunk and its list are
// followed by 400 bytes of JUNK and then the audio; with false, they are the last chunks and
// nothing follows them. Both read back as kBefore.
Bytes TwoPoints(bool cueBeforeData) {
    const Bytes cue = Chunk("cue ", CueBody({{1, 100}, {2, 300}}));
    const Bytes adtl = List("LIST", "adtl",
                            {KeyedText("labl", 1, "One"), KeyedText("labl", 2, "Two"), kNote,
                             RegionText(2, 200), kUnknown, kFile});
    if (cueBeforeData) {
        return ByteWave(
            {Mono8Format(), cue, adtl, Chunk("JUNK", Bytes(400, 0)), Chunk("data", kAudio), kInfo});
    }
    return ByteWave({Mono8Format(), Chunk("data", kAudio), kInfo, cue, adtl});
}

using Change = std::function<int32_t(corvex::CueSheet&)>;

// The change runs later, inside EditCueSheet, so the lambda keeps its own copies of the arguments.
// The identifier is picked then too, from the sheet as read: 3 beside points 1 and 2, and 1 in an
// empty sheet.
Change AddAt(uint32_t frame, std::string label, std::optional<uint32_t> region = std::nullopt) {
    return [=](corvex::CueSheet& sheet) {
        corvex::CueMarker m = corvex::MarkerAt(corvex::FreeCueId(sheet), frame);
        m.label = label;
        m.regionLength = region;
        sheet.markers.push_back(m);
        return kVfwOk;
    };
}
// Takes out only the marker; dropping the label, note, region or file keyed to it is left to the
// edit, which is what the tests check. An identifier not in the sheet changes nothing and still
// returns kVfwOk.
Change Remove(uint32_t id) {
    return [=](corvex::CueSheet& sheet) {
        auto& m = sheet.markers;
        m.erase(std::remove_if(m.begin(), m.end(), [&](const corvex::CueMarker& x) { return x.id == id; }),
                m.end());
        return kVfwOk;
    };
}
// An empty label clears the point's text. As with Remove, an unknown identifier is no error.
Change Relabel(uint32_t id, std::string label) {
    return [=](corvex::CueSheet& sheet) {
        for (corvex::CueMarker& m : sheet.markers) {
            if (m.id == id) m.label = label;
        }
        return kVfwOk;
    };
}

// Runs one edit on a handle whose object ends with this function, so callers read the file back
// through a fresh one.
int32_t Apply(const std::string& path, const Change& change, bool* visible = nullptr) {
    KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
    bool shown = false;
    const int32_t status = corvex::EditCueSheet(file.get(), change, &shown);
    // Copied whatever the status, because an edit can report failure and still have made its new
    // sheet visible.
    if (visible != nullptr) *visible = shown;
    return status;
}

struct EditCase {
    const char* name;
    Change change;
    // Points in the order the library returns them, which is not by frame: a point added at frame
    // 0 is expected last, after those at 100 and 300.
    Sheet after;
    std::vector<std::string> goneTexts;  // no byte of the file holds them afterwards
};

// What TwoPoints shows in either layout. Point 2 is the region of 200 frames from 300, that is
// [300, 500).
const Sheet kBefore = {{1, 100, "One", std::nullopt}, {2, 300, "Two", 200}};

// A removal lists everything keyed to its point as gone: for point 2 the label and the embedded
// file, for point 1 the label and the note. A relabel loses only the old label, and the additions
// lose nothing.
std::vector<EditCase> EditCases() {
    return {
        {"add a point",
         AddAt(700, "Chorus"),
         {{1, 100, "One", std::nullopt}, {2, 300, "Two", 200}, {3, 700, "Chorus", std::nullopt}},
         {}},
        {"add a region",
         AddAt(500, "Bridge", 250),
         {{1, 100, "One", std::nullopt}, {2, 300, "Two", 200}, {3, 500, "Bridge", 250}},
         {}},
        {"add without a label",
         AddAt(0, ""),
         {{1, 100, "One", std::nullopt}, {2, 300, "Two", 200}, {3, 0, "", std::nullopt}},
         {}},
        {"remove a region", Remove(2), {{1, 100, "One", std::nullopt}}, {"Two", "a picture"}},
        {"remove a point", Remove(1), {{2, 300, "Two", 200}}, {"One", "first take's note"}},
        {"relabel", Relabel(2, "Second"), {{1, 100, "One", std::nullopt}, {2, 300, "Second", 200}}, {"Two"}},
        {"clear a label", Relabel(1, ""), {{1, 100, "", std::nullopt}, {2, 300, "Two", 200}}, {"One"}},
    };
}

class CueSheetEdit : public ScratchTakeTest {};

TEST_F(CueSheetEdit, EachEditChangesItsPointAndKeepsEveryOtherByte) {
    for (const bool before : {false, true}) {
        for (const EditCase& c : EditCases()) {
            const std::string where =
                std::string(c.name) + (before ? ", cue before the data" : ", cue after it");
            const Bytes original = TwoPoints(before);
            // Written afresh for every case, so that each edit starts from kBefore and none builds
            // on the one before.
            ASSERT_TRUE(StoreFile(path_, original));
            ASSERT_EQ(ReadShown(path_), kBefore) << where;
            // Decoded before the edit, for the comparison at the end of the loop. The assertion
            // keeps two failed decodes from passing as equal audio.
            const auto decoded = DecodeWithSndfile(path_);
            ASSERT_TRUE(decoded);
            bool visible = false;
            ASSERT_EQ(Apply(path_, c.change, &visible), kVfwOk) << where;
            EXPECT_TRUE(visible) << where;
            EXPECT_EQ(ReadShown(path_), c.after) << where << ": " << Describe(ReadShown(path_));

            const Bytes after = wave_test::ReadFile(path_);
            // The RIFF size at offset 4 leaves out the 8 bytes of the identifier and the size
            // itself. A size not updated after the file grew or shrank fails here.
            EXPECT_EQ(GetU32(after, 4) + 8u, after.size()) << where;
            // Compared by chunk body and not by offset, since an edit may move chunks.
            for (const char* id : {"fmt ", "data"}) {
                EXPECT_EQ(BodyOf(after, *LastChunk(after, id)), BodyOf(original, *LastChunk(original, id)))
                    << where << ": " << id;
            }
            EXPECT_TRUE(Contains(after, kInfo)) << where << ": the INFO list changed";
            // Sub-chunks of points that stay are carried byte for byte.
            EXPECT_TRUE(Contains(after, kUnknown)) << where << ": the unknown sub-chunk";
            // The note lives as long as its point. The case that removes point 1 lists the note
            // among its gone texts instead.
            if (std::any_of(c.after.begin(), c.after.end(), [](const Shown& s) { return s.id == 1; })) {
                EXPECT_TRUE(Contains(after, kNote)) << where << ": point 1's note";
            }
            // The search covers the raw file, so a text that readers no longer reach but that is
            // still stored counts as a failure.
            for (const std::string& gone : c.goneTexts)
                EXPECT_FALSE(Contains(after, gone)) << where << ": '" << gone << "' is still in the file";
            EXPECT_TRUE(DecodeWithSndfile(path_) == decoded) << where << ": the audio changed";

            // libsndfile reads the same points, each with its label.
            std::vector<wave_test::SndfileCue> expected;
            // Regions are not part of this comparison; they are checked only through the library's
            // own reader above. A point without a label is expected with an empty one.
            for (const Shown& s : c.after) expected.push_back({s.id, s.frame, s.label});
            EXPECT_EQ(wave_test::SndfileCues(path_), expected) << where;
        }
    }
}

// A file with no cue chunk gets one and an adtl list; the last point's
// removal takes both out again, back to the file's own length.
TEST_F(CueSheetEdit, TheFirstPointMakesTheChunksAndTheLastTakesThemOut) {
    const Bytes original = ByteWave({Mono8Format(), Chunk("data", kAudio), kInfo});
    ASSERT_TRUE(StoreFile(path_, original));
    // A missing cue chunk is an empty sheet, not a read error.
    ASSERT_EQ(ReadShown(path_), Sheet{});
    ASSERT_EQ(Apply(path_, AddAt(10, "Only")), kVfwOk);
    // The first point of an empty sheet gets identifier 1, which the removal below relies on.
    EXPECT_EQ(ReadShown(path_), (Sheet{{1, 10, "Only", std::nullopt}}));
    ASSERT_EQ(Apply(path_, Remove(1)), kVfwOk);
    EXPECT_EQ(ReadShown(path_), Sheet{});
    const Bytes after = wave_test::ReadFile(path_);
    EXPECT_FALSE(LastChunk(after, "cue ")) << "an empty cue chunk stays";
    EXPECT_FALSE(Contains(after, "adtl")) << "an empty adtl list stays";
    // Full equality also covers the RIFF size and rules out any filler left where the chunks were.
    EXPECT_EQ(after, original);
}

// Data a removed point left (by a writer that kept it, or an edit cut short)
// names no point: the next point of that identifier does not inherit it.
TEST_F(CueSheetEdit, ANewPointInheritsNoDataOfAnOldIdentifier) {
    // The cue chunk names only point 1, while the list still holds a label, a note and a region
    // for 2. The lowest free identifier is thus the one with leftovers, and AddAt receives it.
    const Bytes file = ByteWave({Mono8Format(), Chunk("data", kAudio), Chunk("cue ", CueBody({{1, 100}})),
                                 List("LIST", "adtl",
                                      {KeyedText("labl", 1, "One"), KeyedText("labl", 2, "Ghost"),
                                       KeyedText("note", 2, "old note"), RegionText(2, 40)})});
    ASSERT_TRUE(StoreFile(path_, file));
    ASSERT_EQ(Apply(path_, AddAt(600, "New")), kVfwOk);
    // The missing region matters as much as the label: the old one of 40 frames must not attach to
    // the new point.
    EXPECT_EQ(ReadShown(path_), (Sheet{{1, 100, "One", std::nullopt}, {2, 600, "New", std::nullopt}}));
    const Bytes after = wave_test::ReadFile(path_);
    EXPECT_FALSE(Contains(after, "Ghost"));
    EXPECT_FALSE(Contains(after, "old note"));
}

// libsndfile and ffmpeg stop reading a list at a note or a region, and
// attach labels only to points they met before the list: the edited list
// puts every label first, after the cue chunk.
TEST_F(CueSheetEdit, LabelsComeWherePeerReadersLookForThem) {
    // Both obstacles at once: the list stands before the cue chunk, and the label of point 2 comes
    // after a note and a region.
    const Bytes file =
        ByteWave({Mono8Format(), Chunk("JUNK", Bytes(300, 0)), Chunk("data", kAudio),
                  List("LIST", "adtl",
                       {KeyedText("labl", 1, "One"), kNote, RegionText(2, 200), KeyedText("labl", 2, "Two")}),
                  Chunk("cue ", CueBody({{1, 100}, {2, 300}}))});
    ASSERT_TRUE(StoreFile(path_, file));
    ASSERT_EQ(Apply(path_, AddAt(500, "Three")), kVfwOk);
    EXPECT_EQ(wave_test::SndfileCues(path_),
              (std::vector<wave_test::SndfileCue>{{1, 100, "One"}, {2, 300, "Two"}, {3, 500, "Three"}}));
    // Bringing the labels forward must not cost the list its other sub-chunks.
    EXPECT_TRUE(Contains(wave_test::ReadFile(path_), kNote));
}

TEST_F(CueSheetEdit, ARefusedChangeOrABadLabelWritesNothing) {
    const Bytes original = TwoPoints(false);
    // Two ways to be refused: the first change returns an error itself, while the second returns
    // kVfwOk and leaves the edit to reject the label. The length of 3 is needed to get the NUL and
    // the "b" into the string.
    const std::vector<std::pair<const char*, Change>> refusals = {
        {"the change refuses", [](corvex::CueSheet&) { return kVfwNotFound; }},
        {"a label with a NUL", Relabel(1, std::string("a\0b", 3))},
    };
    for (const auto& [name, change] : refusals) {
        ASSERT_TRUE(StoreFile(path_, original));
        EXPECT_NE(Apply(path_, change), kVfwOk) << name;
        EXPECT_EQ(wave_test::ReadFile(path_), original) << name;
    }
}

// The edits a cut-short write is tried at: each changes the cue chunk, the
// list, or both.
struct Interrupted {
    const char* name;
    Change change;
    Sheet after;
};
// Each resulting sheet differs from kBefore, so a file can never count as both old and new in
// ExpectOldOrNew.
const std::vector<Interrupted> kInterrupted = {
    {"add",
     AddAt(700, "Chorus", 100),
     {{1, 100, "One", std::nullopt}, {2, 300, "Two", 200}, {3, 700, "Chorus", 100}}},
    {"remove", Remove(2), {{1, 100, "One", std::nullopt}}},
    {"relabel", Relabel(1, "First"), {{1, 100, "First", std::nullopt}, {2, 300, "Two", 200}}},
};

// Differs from the 0 and 1 that the child exits with after a finished or a failed edit, so the
// parent can tell a kill from both.
constexpr int kKilled = 77;

class CueSheetInterrupted : public ScratchTakeTest {
protected:
    // Runs even when an assertion leaves a test early, so an armed fault does not carry over into
    // the next test.
    void TearDown() override { win32_fault::Reset(); }

    // Old or new for both readers, the audio as it was, and an edit after it
    // that completes.
    void ExpectOldOrNew(const Interrupted& edit, const std::string& when,
                        std::optional<bool> mustBeNew = std::nullopt) {
        // Without mustBeNew either sheet will do; with it, true demands the new sheet and false
        // the old one.
        const auto shown = ReadShown(path_);
        const bool isOld = shown == kBefore;
        const bool isNew = shown == edit.after;
        EXPECT_TRUE(isOld || isNew) << edit.name << ", " << when << ": " << Describe(shown);
        if (mustBeNew) {
            EXPECT_EQ(isNew, *mustBeNew) << edit.name << ", " << when << ": " << Describe(shown);
        }
        std::vector<wave_test::SndfileCue> expected;
        // The library's answer selects the sheet libsndfile must show. A file that gives one
        // reader the old points and the other the new ones, or new points with old labels, fails
        // here.
        for (const Shown& s : isNew ? edit.after : kBefore) expected.push_back({s.id, s.frame, s.label});
        EXPECT_EQ(wave_test::SndfileCues(path_), expected) << edit.name << ", " << when;
        const Bytes now = wave_test::ReadFile(path_);
        EXPECT_EQ(BodyOf(now, *LastChunk(now, "data")), kAudio) << edit.name << ", " << when;
        // If the old sheet is still there, the same edit is repeated with no fault armed: whatever
        // the interrupted one left behind must not stop it.
        if (!isNew) {
            EXPECT_EQ(Apply(path_, edit.change), kVfwOk) << edit.name << ", " << when;
            EXPECT_EQ(ReadShown(path_), edit.after) << edit.name << ", " << when;
        }
    }
};

// The process ends at the nth write, for every n until the edit completes.
TEST_F(CueSheetInterrupted, AKillAtAnyWriteLeavesTheOldSheetOrTheNew) {
    for (const bool before : {false, true}) {
        const Bytes original = TwoPoints(before);
        for (const Interrupted& edit : kInterrupted) {
            bool completed = false;
            // An edit that makes five writes is killed in rounds 1 to 5 and completes in round 6,
            // which ends the loop. The bound of 60 keeps an edit that never completes from looping
            // forever; the check after the loop then fails.
            for (uint32_t nth = 1; !completed && nth < 60; ++nth) {
                ASSERT_TRUE(StoreFile(path_, original));
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                // The fault is armed only in the child, so the parent's reads and its repeated
                // edit run without it.
                if (child == 0) {
                    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                    win32_fault::ExitAtNthCall(win32_fault::Call::WriteFile, nth, kKilled);
                    bool visible = false;
                    // _exit ends the child here without running exit handlers or the rest of the
                    // test in a second process.
                    _exit(corvex::EditCueSheet(file.get(), edit.change, &visible) == kVfwOk ? 0 : 1);
                }
                int status = 0;
                // Waiting first means the child has made its last write before the parent looks at
                // the file.
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                completed = WEXITSTATUS(status) == 0;
                if (!completed) {
                    // Exit code 1 would mean that the edit failed on its own before the planned
                    // kill, which is not the case under test.
                    ASSERT_EQ(WEXITSTATUS(status), kKilled) << edit.name << ": write " << nth;
                }
                // A finished edit must show the new sheet; a killed one may show either.
                ExpectOldOrNew(edit,
                               std::string(before ? "cue before the data" : "cue after it") +
                                   ", killed at write " + std::to_string(nth),
                               completed ? std::optional<bool>(true) : std::nullopt);
            }
            EXPECT_TRUE(completed) << edit.name;
        }
    }
}

// A write that fails (a full disk) is reported as it stands: the edit's
// result and its visible flag say what readers see.
TEST_F(CueSheetInterrupted, AFailedWriteIsReportedAsReadersSeeIt) {
    const Bytes original = TwoPoints(false);
    for (const Interrupted& edit : kInterrupted) {
        bool completed = false;
        for (uint32_t nth = 1; !completed && nth < 60; ++nth) {
            ASSERT_TRUE(StoreFile(path_, original));
            int32_t result;
            bool visible = false;
            {
                // The inner scope ends the file object before ExpectOldOrNew opens the path again.
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                win32_fault::FailNthCall(win32_fault::Call::WriteFile, nth, ERROR_DISK_FULL);
                result = corvex::EditCueSheet(file.get(), edit.change, &visible);
                // Fewer writes than nth means the fault never struck: with four writes in all,
                // that is first so at nth 5. The result can't tell this, as an edit may return
                // kVfwOk although a write failed. The count is taken before Reset.
                completed = win32_fault::CallCount(win32_fault::Call::WriteFile) < nth;
                win32_fault::Reset();
            }
            if (completed) {
                EXPECT_EQ(result, kVfwOk) << edit.name;
            }
            // This holds one way only: success implies a visible sheet, but a visible sheet may
            // come with an error when a later write fails.
            if (result == kVfwOk) {
                EXPECT_TRUE(visible) << edit.name << ", write " << nth;
            }
            // Passing the flag always fixes the expected sheet, so an edit that claims visibility
            // wrongly, or denies it wrongly, fails even though the file itself is consistent.
            ExpectOldOrNew(edit, "write " + std::to_string(nth) + " failing", visible);
        }
        // Fails if the loop ran out at 59 writes, since then the later writes of the edit were
        // never tried.
        EXPECT_TRUE(completed) << edit.name;
    }
}

}  // namespace
