/*
 * Checks what ChunkIndex records when it scans a RIFF file, and how lookups and body reads use
 * those records. Each test assembles a file image in memory, has the fixture write it to a
 * temporary file and scans that through an open handle. Expected and found records are mostly
 * compared as text, both rendered by the same Describe, so a mismatch shows all five fields. The
 * case table holds regular and damaged layouts; the later tests cover lookup, reading, rescanning
 * and the bounds on record count and list depth.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wave/chunk_index.h"
#include "wave_test_files.h"

namespace wave_test {
namespace {

using wave_module::ChunkIndex;
using wave_module::ChunkRecord;

// Takes the lowest byte as the first character, the order in which a little-endian read of the
// file leaves them. 0 gets its own text because four NUL characters would be unreadable in a
// failure message.
std::string Text(uint32_t code) {
    if (code == 0) return "0";
    std::string s;
    for (int i = 0; i < 4; ++i) s += char(code >> (8 * i));
    return s;
}

std::string Describe(const ChunkRecord& r) {
    return Text(r.id) + " size=" + std::to_string(r.size) + " pos=" + std::to_string(r.position) +
           " parent=" + std::to_string(r.parentIndex) + " list=" + Text(r.listType);
}

// For a RIFF or a scanned LIST, size and position leave out the four-byte type, so the first
// RIFF's contents stand at 12. The parent is an index into the records; it is 0 for a top-level
// chunk as well as for a child of record 0, and only listType tells the two apart.
struct Expected {
    const char* id;
    uint32_t size;
    uint64_t position;
    uint32_t parent;
    const char* listType;  // "" for none
};

// Goes through a ChunkRecord so that both sides of a comparison are formatted by the same code.
std::string Describe(const Expected& e) {
    ChunkRecord r;
    r.id = Id(e.id);
    r.size = e.size;
    r.position = e.position;
    r.parentIndex = e.parent;
    r.listType = *e.listType ? Id(e.listType) : 0;
    return Describe(r);
}

// Takes 24 bytes with its header, so as the first chunk of a form it has its body at 20 and the
// next header at 36.
Bytes Fmt16() { return Chunk("fmt ", Filled(16, 0x11)); }

Bytes Concat(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct ScanCase {
    const char* name;
    Bytes file;
    std::vector<Expected> records;
};

std::vector<ScanCase> ScanCases() {
    std::vector<ScanCase> cases;
    // The 3 bytes of "odd " at 44 are followed by a pad byte that its size does not count: the
    // next header is at 48 and the data at 56.
    cases.push_back(
        {"PlainChunksOddSizeIsPadded",
         List("RIFF", "WAVE", {Fmt16(), Chunk("odd ", Filled(3, 7)), Chunk("data", Filled(4, 1))}),
         {{"RIFF", 48, 12, 0, ""},
          {"fmt ", 16, 20, 0, "WAVE"},
          {"odd ", 3, 44, 0, "WAVE"},
          {"data", 4, 56, 0, "WAVE"}}});
    // INAM and ISFT name record 2, the LIST, as their parent; "data" after the list is back under
    // record 0.
    cases.push_back({"ListInfoIsScannedWithItsOwnParent",
                     List("RIFF", "WAVE",
                          {Fmt16(),
                           List("LIST", "INFO",
                                {Chunk("INAM", Bytes{'a', 'b', 'c', 'd', 0}), Chunk("ISFT", Filled(4, 2))}),
                           Chunk("data", Filled(2, 3))}),
                     {{"RIFF", 72, 12, 0, ""},
                      {"fmt ", 16, 20, 0, "WAVE"},
                      {"LIST", 26, 48, 0, "WAVE"},
                      {"INAM", 5, 56, 2, "INFO"},
                      {"ISFT", 4, 70, 2, "INFO"},
                      {"data", 2, 82, 0, "WAVE"}}});
    // Unlike a scanned list, this record has the list type as its id, the stored size with the
    // type included (4 + 12 = 16), and the position where the list ends: 20 + 16 = 36.
    cases.push_back({"MoviListIsOneRecordAndSkipped",
                     List("RIFF", "WAVE",
                          {List("LIST", "movi", {Chunk("00wb", Filled(4, 9))}), Chunk("data", Filled(2, 3))}),
                     {{"RIFF", 34, 12, 0, ""}, {"movi", 16, 36, 0, "WAVE"}, {"data", 2, 44, 0, "WAVE"}}});
    // The file has 48 bytes, so 48 - 12 = 36 are left for the contents, not the 996 that the size
    // field claims.
    cases.push_back({"FirstRiffSizeIsClampedToTheFile",
                     List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(4, 1))}, 1000),
                     {{"RIFF", 36, 12, 0, ""}, {"fmt ", 16, 20, 0, "WAVE"}, {"data", 4, 44, 0, "WAVE"}}});
    // The second RIFF starts at 48 and keeps its claim, 5000 - 4 = 4996, though the file ends long
    // before. Its chunk has parent 3, the index of that RIFF.
    cases.push_back({"SecondRiffIsScannedWithoutTheClamp",
                     Concat({List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(4, 1))}),
                             List("RIFF", "AVIX", {Chunk("junk", Filled(2, 5))}, 5000)}),
                     {{"RIFF", 36, 12, 0, ""},
                      {"fmt ", 16, 20, 0, "WAVE"},
                      {"data", 4, 44, 0, "WAVE"},
                      {"RIFF", 4996, 60, 0, ""},
                      {"junk", 2, 68, 3, "AVIX"}}});
    cases.push_back(
        {"TopLevelChunkOtherThanRiffEndsTheScan",
         Concat({List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(4, 1))}), Chunk("id3 ", Filled(4, 0)),
                 List("RIFF", "WAVE", {Chunk("data", Filled(2, 1))})}),
         {{"RIFF", 36, 12, 0, ""}, {"fmt ", 16, 20, 0, "WAVE"}, {"data", 4, 44, 0, "WAVE"}}});
    cases.push_back({"FileNotStartingWithRiffHasNoRecords",
                     Concat({Chunk("RIFX", Filled(4, 0)), List("RIFF", "WAVE", {Fmt16()})}),
                     {}});
    // Rounding 0xFFFFFFFF up to an even size in 32 bits would give 0, and the scan would take the
    // body at 44 for the next header. The skip has to leave the file instead, so "data" is not
    // found.
    cases.push_back(
        {"MaximumSizeIsSkippedWithoutWrapping",
         List("RIFF", "WAVE",
              {Fmt16(), Chunk("big ", Filled(4, 0), 0xFFFFFFFF), Chunk("data", Filled(4, 1))}),
         {{"RIFF", 48, 12, 0, ""}, {"fmt ", 16, 20, 0, "WAVE"}, {"big ", 0xFFFFFFFFu, 44, 0, "WAVE"}}});
    {
        Bytes cut = List(
            "RIFF", "WAVE",
            {Fmt16(), List("LIST", "INFO", {Chunk("INAM", Filled(4, 'x')), Chunk("ISFT", Filled(4, 'y'))})});
        // 72 bytes become 63, and the ISFT header starts at 60. The RIFF size is clamped to 63 -
        // 12 = 51, while the LIST keeps its stored 24 although only 15 bytes follow.
        cut.resize(cut.size() - 9);  // keeps 3 bytes of the ISFT header
        cases.push_back({"CutInsideAListKeepsWhatWasRead",
                         cut,
                         {{"RIFF", 51, 12, 0, ""},
                          {"fmt ", 16, 20, 0, "WAVE"},
                          {"LIST", 24, 48, 0, "WAVE"},
                          {"INAM", 4, 56, 2, "INFO"}}});
    }
    // The list claims to end at 28, but the body of INAM ends at 36. The scan goes on from 36,
    // which is where the "data" header stands; going back to 28 would read the middle of INAM as a
    // header.
    cases.push_back(
        {"ChunkRunningPastItsListEndsTheList",
         List("RIFF", "WAVE",
              {List("LIST", "INFO", {Chunk("INAM", Filled(4, 'x'))}, 8),  // claims 4 bytes of content
               Chunk("data", Filled(2, 3))}),
         {{"RIFF", 34, 12, 0, ""},
          {"LIST", 4, 24, 0, "WAVE"},
          {"INAM", 4, 32, 1, "INFO"},
          {"data", 2, 44, 0, "WAVE"}}});
    {
        // The 64-bit form: the sizes of 0xFFFFFFFF come from "ds64", the
        // data's from its own field and any other chunk's from its table.
        Bytes ds64;
        // Low half first, as the file stores 64-bit values.
        auto put64 = [&](uint64_t v) {
            PutU32(ds64, uint32_t(v));
            PutU32(ds64, uint32_t(v >> 32));
        };
        // Counts everything after the first 8 bytes, so the record's size is 108 - 4 = 104.
        put64(108);  // RIFF size
        put64(6);    // data size
        put64(3);    // sample count
        // The number of table entries; the one entry is a chunk id and its 64-bit size.
        PutU32(ds64, 1);
        PutId(ds64, "big ");
        put64(10);
        Bytes form;
        PutId(form, "RF64");
        PutU32(form, 0xFFFFFFFF);
        PutId(form, "WAVE");
        cases.push_back({"Rf64SizesComeFromDs64",
                         Concat({form, Chunk("ds64", ds64), Fmt16(), Chunk("big ", Filled(10, 0), 0xFFFFFFFF),
                                 Chunk("data", Filled(6, 1), 0xFFFFFFFF)}),
                         {{"RF64", 104, 12, 0, ""},
                          {"ds64", 40, 20, 0, "WAVE"},
                          {"fmt ", 16, 68, 0, "WAVE"},
                          {"big ", 10, 92, 0, "WAVE"},
                          {"data", 6, 110, 0, "WAVE"}}});
        // Only the first chunk of a file can be a 64-bit form.
        cases.push_back({"Rf64AfterARiffEndsTheScan",
                         Concat({List("RIFF", "WAVE", {Fmt16()}), form, Chunk("ds64", ds64)}),
                         {{"RIFF", 24, 12, 0, ""}, {"fmt ", 16, 20, 0, "WAVE"}}});
    }
    return cases;
}

// Members are destroyed in reverse order, so the index and the open file are gone before the
// directory that holds the file.
class ChunkIndexTest : public ::testing::Test {
protected:
    // Scans bytes written to a file; the index reads through its own handle.
    void ScanBytes(const Bytes& bytes) {
        // A failed ASSERT returns from this helper only, which is also why it has to return void.
        path_ = dir_.Write("scan.bin", bytes);
        ASSERT_FALSE(path_.empty());
        file_ = std::make_unique<KernelFile>(path_);
        ASSERT_TRUE(file_->ok());
        index_.Scan(file_->get());
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<KernelFile> file_;
    ChunkIndex index_;
};

TEST_F(ChunkIndexTest, RecordsStandInFileOrderWithTheirListsAndPositions) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.name);
        // Each case is written to the same path, so the handle on the previous case's file is
        // dropped before the rewrite.
        file_.reset();
        ScanBytes(c.file);
        std::vector<std::string> got, want;
        for (const ChunkRecord& r : index_.Records()) got.push_back(Describe(r));
        for (const Expected& e : c.records) want.push_back(Describe(e));
        EXPECT_EQ(got, want);
    }
}

// An id or list type of 0 matches anything, and the search favours the record latest in the file,
// even one inside a nested list.
TEST_F(ChunkIndexTest, FindReturnsTheLastMatchAndLeavesTheOutRecordOnAMiss) {
    ScanBytes(List("RIFF", "WAVE",
                   {Fmt16(), Chunk("data", Filled(2, 1)),
                    List("LIST", "INFO", {Chunk("data", Filled(6, 2)), Chunk("IART", Filled(2, 3))}),
                    Chunk("tail", Filled(2, 4))}));
    ChunkRecord r;
    ASSERT_TRUE(index_.Find(Id("data"), 0, &r));
    // The LIST header starts at 46, its contents at 58 and the body of this chunk at 66.
    EXPECT_EQ(Describe(r), Describe(Expected{"data", 6, 66, 3, "INFO"}));
    // The list type rules out the later "data" under INFO and leaves the 2-byte one.
    ASSERT_TRUE(index_.Find(Id("data"), Id("WAVE"), &r));
    EXPECT_EQ(r.size, 2u);
    ASSERT_TRUE(index_.Find(0, Id("INFO"), &r));
    EXPECT_EQ(r.id, Id("IART"));
    ASSERT_TRUE(index_.Find(0, 0, &r));
    EXPECT_EQ(r.id, Id("tail"));

    ChunkRecord untouched;
    untouched.size = 1234;
    EXPECT_FALSE(index_.Find(Id("cue "), 0, &untouched));
    // IART exists, but under INFO: both criteria have to match the same record.
    EXPECT_FALSE(index_.Find(Id("IART"), Id("WAVE"), &untouched));
    EXPECT_EQ(untouched.size, 1234u);

    // Without a scan there are no records, so even the search that matches anything misses.
    ChunkIndex empty;
    EXPECT_FALSE(empty.Find(0, 0, &untouched));
}

TEST_F(ChunkIndexTest, ReadBodyReadsTheRecordedBytesAndFailsPastTheEnd) {
    Bytes body;
    for (int i = 0; i < 16; ++i) body.push_back(uint8_t(0xA0 + i));
    // "data" claims 100 bytes where the file holds 4. The scan still records it with the claimed
    // size; only reading the body fails.
    ScanBytes(List("RIFF", "WAVE", {Chunk("fmt ", body), Chunk("data", Filled(4, 1), 100)}));
    ChunkRecord r;
    ASSERT_TRUE(index_.Find(Id("fmt "), 0, &r));
    Bytes out(16, 0);
    ASSERT_TRUE(index_.ReadBody(r, out.data()));
    EXPECT_EQ(out, body);

    // A shorter copy of the record reads only that many bytes.
    Bytes guard(16, 0xEE);
    // The size in the record passed in sets the length of the read, so a caller can limit it to
    // its buffer.
    r.size = 5;
    ASSERT_TRUE(index_.ReadBody(r, guard.data()));
    EXPECT_EQ(Bytes(guard.begin(), guard.begin() + 5), Bytes(body.begin(), body.begin() + 5));
    EXPECT_EQ(guard[5], 0xEE);

    ASSERT_TRUE(index_.Find(Id("data"), 0, &r));
    // Sized for the claim, so the destination has room for all the bytes the record asks for.
    Bytes data(100);
    EXPECT_FALSE(index_.ReadBody(r, data.data()));
}

TEST_F(ChunkIndexTest, ARescanStartsFromAnEmptyList) {
    ScanBytes(List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(2, 1))}));
    ASSERT_EQ(index_.Records().size(), 3u);
    // The same handle is used again, so the scan has to begin at the start of the file by itself.
    // Records kept from the first scan would make the count 6.
    index_.Scan(file_->get());
    EXPECT_EQ(index_.Records().size(), 3u);
}

TEST_F(ChunkIndexTest, ContentsOfZerosStopAtTheRecordBound) {
    // A RIFF chunk that claims the whole file, then 1 MiB of zero bytes: each
    // 8 of them read as an empty chunk.
    Bytes file = List("RIFF", "WAVE", {}, 0xFFFFFFFF);
    // 1 MiB holds 131072 empty headers, one record each after the RIFF's. A bound raised above
    // 131073 would need a longer file here.
    file.resize(file.size() + (1u << 20), 0);
    ScanBytes(file);
    ASSERT_EQ(index_.Records().size(), ChunkIndex::kMaxRecords);
    const ChunkRecord& last = index_.Records().back();
    EXPECT_EQ(last.id, 0u);
    // Record 1 has its header at 12 and its body at 20, and each further record lies 8 bytes on:
    // record i stands at 12 + 8 * i.
    EXPECT_EQ(last.position, 12u + 8u * (ChunkIndex::kMaxRecords - 1));
    EXPECT_EQ(last.listType, Id("WAVE"));
}

TEST_F(ChunkIndexTest, ListsNestedPastTheDepthBoundArePassedOverWhole) {
    Bytes nest = Chunk("deep", Filled(2, 1));
    // Eight levels more than the scan enters, so the innermost lists and "deep" must leave no
    // record.
    const int levels = int(ChunkIndex::kMaxListDepth) + 8;
    // Built from the inside out; each round wraps the nest so far in one more list.
    for (int i = 0; i < levels; ++i) nest = List("LIST", "nest", {nest});
    const Bytes file = List("RIFF", "WAVE", {nest, Fmt16()});
    ScanBytes(file);
    const auto& records = index_.Records();
    // The RIFF record, one LIST record per scanned level, then the chunk
    // after the nest, found where it stands.
    ASSERT_EQ(records.size(), 1 + ChunkIndex::kMaxListDepth + 1);
    for (uint32_t i = 1; i <= ChunkIndex::kMaxListDepth; ++i) {
        EXPECT_EQ(records[i].id, Id("LIST"));
        // Each list is the child of the one recorded just before it, the outermost being a child
        // of the RIFF at 0.
        EXPECT_EQ(records[i].parentIndex, i - 1);
    }
    // The format body is the last 16 bytes of the file. Parent 0 and WAVE show that the scan has
    // come back out of all the lists.
    EXPECT_EQ(Describe(records.back()), Describe(Expected{"fmt ", 16, file.size() - 16, 0, "WAVE"}));
}

}  // namespace
}  // namespace wave_test
