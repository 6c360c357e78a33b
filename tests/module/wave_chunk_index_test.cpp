/*
 * Builds small RIFF files in memory, scans them with ChunkIndex and compares the resulting records
 * with offsets written out by hand. Records and expectations both become text through Describe, so
 * a mismatch prints readable ids, sizes and positions. One table of cases feeds two tests: one
 * scans the bytes in memory, the other checks that a file on disk gives the same result. The
 * remaining tests cover lookup, body reads, a repeated scan and the bounds on record count and
 * list depth.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wave/chunk_index.h"
#include "wave/file_byte_source.h"
#include "wave/memory_byte_source.h"
#include "wave_test_files.h"

namespace wave_test {
namespace {

using wave_module::ChunkIndex;
using wave_module::ChunkRecord;

// Takes the lowest byte as the first character, the order in which an id stands in the file. Zero,
// which marks a record without a list type, becomes "0" rather than four NUL characters.
std::string Text(uint32_t code) {
    if (code == 0) return "0";
    std::string s;
    for (int i = 0; i < 4; ++i) s += char(code >> (8 * i));
    return s;
}

std::string Describe(const ChunkRecord& r) {
    return Text(r.id) + " size=" + std::to_string(r.size) + " pos=" + std::to_string(r.position) +
           " parent=" + (r.parentIndex ? std::to_string(*r.parentIndex) : "none") +
           " list=" + Text(r.listType);
}

// The parent of a chunk at the top level of the file.
constexpr std::optional<uint32_t> kTopLevel;

// One record as a case expects it. The position is the file offset of the body, past the 8-byte
// header and, for a scanned list, past its 4-byte type as well: 12 for a RIFF at offset 0. A
// scanned list's size leaves out those 4 type bytes.
struct Expected {
    const char* id;
    uint64_t size;
    uint64_t position;
    // Index of the enclosing list in the record list, so adding a record to a case shifts the
    // parents of lists that come after it.
    std::optional<uint32_t> parent;
    const char* listType;  // "" for none
};

// Goes through a real ChunkRecord so that both sides of a comparison are formatted by the same
// code.
std::string Describe(const Expected& e) {
    ChunkRecord r;
    r.id = Id(e.id);
    r.size = e.size;
    r.position = e.position;
    r.parentIndex = e.parent;
    r.listType = *e.listType ? Id(e.listType) : 0;
    return Describe(r);
}

// Takes 24 bytes with its header. As the first chunk of a RIFF it fills offsets 12 to 36, which
// puts the body of a plain chunk after it at 44.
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
    // The 3-byte body at 44 ends at 47 and one pad byte follows, so the next header is at 48 and
    // its body at 56. The recorded size stays 3.
    cases.push_back(
        {"PlainChunksOddSizeIsPadded",
         List("RIFF", "WAVE", {Fmt16(), Chunk("odd ", Filled(3, 7)), Chunk("data", Filled(4, 1))}),
         {{"RIFF", 48, 12, kTopLevel, ""},
          {"fmt ", 16, 20, 0, "WAVE"},
          {"odd ", 3, 44, 0, "WAVE"},
          {"data", 4, 56, 0, "WAVE"}}});
    // The INFO list is record 2, hence the parent of INAM and ISFT. INAM's 5 bytes are padded to
    // 6, so ISFT's header is at 62 and its body at 70. The chunk after the list has parent 0
    // again.
    cases.push_back({"ListInfoIsScannedWithItsOwnParent",
                     List("RIFF", "WAVE",
                          {Fmt16(),
                           List("LIST", "INFO",
                                {Chunk("INAM", Bytes{'a', 'b', 'c', 'd', 0}), Chunk("ISFT", Filled(4, 2))}),
                           Chunk("data", Filled(2, 3))}),
                     {{"RIFF", 72, 12, kTopLevel, ""},
                      {"fmt ", 16, 20, 0, "WAVE"},
                      {"LIST", 26, 48, 0, "WAVE"},
                      {"INAM", 5, 56, 2, "INFO"},
                      {"ISFT", 4, 70, 2, "INFO"},
                      {"data", 2, 82, 0, "WAVE"}}});
    // The record is unlike other lists: its id is the list type, its size 16 still counts the 4
    // type bytes, and its position 36 is where the list ends (20 + 16), not where its content
    // starts. The 00wb chunk inside gets no record.
    cases.push_back(
        {"MoviListIsOneRecordAndSkipped",
         List("RIFF", "WAVE",
              {List("LIST", "movi", {Chunk("00wb", Filled(4, 9))}), Chunk("data", Filled(2, 3))}),
         {{"RIFF", 34, 12, kTopLevel, ""}, {"movi", 16, 36, 0, "WAVE"}, {"data", 2, 44, 0, "WAVE"}}});
    // The header claims 1000 bytes but the file has 48, so the recorded size is 48 - 12 = 36.
    cases.push_back(
        {"FirstRiffSizeIsClampedToTheFile",
         List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(4, 1))}, 1000),
         {{"RIFF", 36, 12, kTopLevel, ""}, {"fmt ", 16, 20, 0, "WAVE"}, {"data", 4, 44, 0, "WAVE"}}});
    // The second RIFF starts at 48 and keeps its claimed size less the type, 5000 - 4 = 4996,
    // though the file ends at 70. Its chunk has parent 3, the index of that second RIFF record.
    cases.push_back({"SecondRiffIsScannedWithoutTheClamp",
                     Concat({List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(4, 1))}),
                             List("RIFF", "AVIX", {Chunk("junk", Filled(2, 5))}, 5000)}),
                     {{"RIFF", 36, 12, kTopLevel, ""},
                      {"fmt ", 16, 20, 0, "WAVE"},
                      {"data", 4, 44, 0, "WAVE"},
                      {"RIFF", 4996, 60, kTopLevel, ""},
                      {"junk", 2, 68, 3, "AVIX"}}});
    // The "id3 " chunk gets no record, and neither does the valid RIFF after it.
    cases.push_back(
        {"TopLevelChunkOtherThanRiffEndsTheScan",
         Concat({List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(4, 1))}), Chunk("id3 ", Filled(4, 0)),
                 List("RIFF", "WAVE", {Chunk("data", Filled(2, 1))})}),
         {{"RIFF", 36, 12, kTopLevel, ""}, {"fmt ", 16, 20, 0, "WAVE"}, {"data", 4, 44, 0, "WAVE"}}});
    cases.push_back({"FileNotStartingWithRiffHasNoRecords",
                     Concat({Chunk("RIFX", Filled(4, 0)), List("RIFF", "WAVE", {Fmt16()})}),
                     {}});
    // In 32 bits, 44 + 0xFFFFFFFF plus the pad byte would come back to 44 and scan the same bytes
    // again. The sum has to be wider, so it lies past the end and "data" is not reached.
    cases.push_back({"MaximumSizeIsSkippedWithoutWrapping",
                     List("RIFF", "WAVE",
                          {Fmt16(), Chunk("big ", Filled(4, 0), 0xFFFFFFFF), Chunk("data", Filled(4, 1))}),
                     {{"RIFF", 48, 12, kTopLevel, ""},
                      {"fmt ", 16, 20, 0, "WAVE"},
                      {"big ", 0xFFFFFFFFu, 44, 0, "WAVE"}}});
    {
        // The whole file would be 72 bytes and the cut leaves 63. The RIFF size follows the cut,
        // 63 - 12 = 51, while the inner list keeps the 24 it claims. An incomplete header makes no
        // record.
        Bytes cut = List(
            "RIFF", "WAVE",
            {Fmt16(), List("LIST", "INFO", {Chunk("INAM", Filled(4, 'x')), Chunk("ISFT", Filled(4, 'y'))})});
        cut.resize(cut.size() - 9);  // keeps 3 bytes of the ISFT header
        cases.push_back({"CutInsideAListKeepsWhatWasRead",
                         cut,
                         {{"RIFF", 51, 12, kTopLevel, ""},
                          {"fmt ", 16, 20, 0, "WAVE"},
                          {"LIST", 24, 48, 0, "WAVE"},
                          {"INAM", 4, 56, 2, "INFO"}}});
    }
    // The list claims to end at 28, but INAM's body runs from 32 to 36. The scan goes on at 36,
    // where INAM ends, and so finds "data" with its body at 44. Going on at 28 would take INAM's
    // size field for an id.
    cases.push_back(
        {"ChunkRunningPastItsListEndsTheList",
         List("RIFF", "WAVE",
              {List("LIST", "INFO", {Chunk("INAM", Filled(4, 'x'))}, 8),  // claims 4 bytes of content
               Chunk("data", Filled(2, 3))}),
         {{"RIFF", 34, 12, kTopLevel, ""},
          {"LIST", 4, 24, 0, "WAVE"},
          {"INAM", 4, 32, 1, "INFO"},
          {"data", 2, 44, 0, "WAVE"}}});
    {
        // The 64-bit form: the sizes of 0xFFFFFFFF come from "ds64", the
        // data's from its own field and any other chunk's from its table.
        Bytes ds64;
        // Writes the low half first, as the 64-bit fields of "ds64" are little-endian.
        auto put64 = [&](uint64_t v) {
            PutU32(ds64, uint32_t(v));
            PutU32(ds64, uint32_t(v >> 32));
        };
        // Counts everything after the first 8 bytes of the 116-byte file. The record shows 104,
        // since the form type's 4 bytes are left out.
        put64(108);  // RIFF size
        put64(6);    // data size
        put64(3);    // sample count
        // The table has one entry, an id followed by its 64-bit size. That size must stay the last
        // 8 bytes of the body, because the case below overwrites it from the end.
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
                         {{"RF64", 104, 12, kTopLevel, ""},
                          {"ds64", 40, 20, 0, "WAVE"},
                          {"fmt ", 16, 68, 0, "WAVE"},
                          {"big ", 10, 92, 0, "WAVE"},
                          {"data", 6, 110, 0, "WAVE"}}});
        // A size in the table that no file can hold is taken as one that runs
        // past the end, never wrapped round to bytes already read.
        Bytes hostile = ds64;
        // Makes the size 0xFFFFFFFFFFFFFFF0, low byte first. Added to the position 92 it would
        // wrap to 76, inside the "fmt " body already read. The record is expected to hold 2^62
        // instead, and "data" is not reached.
        for (int i = 0; i < 8; ++i) hostile[hostile.size() - 8 + i] = i == 0 ? 0xF0 : 0xFF;
        cases.push_back(
            {"Rf64SizePastAnyFileEndsTheScan",
             Concat({form, Chunk("ds64", hostile), Fmt16(), Chunk("big ", Filled(10, 0), 0xFFFFFFFF),
                     Chunk("data", Filled(6, 1), 0xFFFFFFFF)}),
             {{"RF64", 104, 12, kTopLevel, ""},
              {"ds64", 40, 20, 0, "WAVE"},
              {"fmt ", 16, 68, 0, "WAVE"},
              {"big ", uint64_t{1} << 62, 92, 0, "WAVE"}}});
        // Only the first chunk of a file can be a 64-bit form.
        cases.push_back({"Rf64AfterARiffEndsTheScan",
                         Concat({List("RIFF", "WAVE", {Fmt16()}), form, Chunk("ds64", ds64)}),
                         {{"RIFF", 24, 12, kTopLevel, ""}, {"fmt ", 16, 20, 0, "WAVE"}}});
    }
    return cases;
}

class ChunkIndexTest : public ::testing::Test {
protected:
    // Scans the bytes in memory; the index reads bodies through the same
    // source afterwards.
    void ScanBytes(const Bytes& bytes) {
        // The source is built on a pointer into this member, so the bytes are stored here first
        // and not left to the caller, whose argument may be a temporary.
        bytes_ = bytes;
        source_ = std::make_unique<wave_module::MemoryByteSource>(bytes_.data(), bytes_.size());
        index_.Scan(*source_);
    }

    Bytes bytes_;
    std::unique_ptr<wave_module::MemoryByteSource> source_;
    ChunkIndex index_;
};

std::vector<std::string> Described(const ChunkIndex& index) {
    std::vector<std::string> records;
    for (const ChunkRecord& r : index.Records()) records.push_back(Describe(r));
    return records;
}

// The same index scans one case after another, so records left over from an earlier case would
// show up here too.
TEST_F(ChunkIndexTest, RecordsStandInFileOrderWithTheirListsAndPositions) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.name);
        ScanBytes(c.file);
        std::vector<std::string> want;
        for (const Expected& e : c.records) want.push_back(Describe(e));
        EXPECT_EQ(Described(index_), want);
    }
}

// Every import scans through the file's handle: the same bytes in a file
// give the same records as in memory.
TEST(ChunkIndexSources, AFileAndItsBytesInMemoryScanAlike) {
    TempDir dir;
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.name);
        KernelFile file(dir.Write("scan.bin", c.file));
        ASSERT_TRUE(file.ok());
        wave_module::FileByteSource onDisk(file.get());
        ChunkIndex fromFile;
        // Success is expected for the cut and oversized cases as well: a malformed layout ends the
        // scan early but is not an error.
        EXPECT_EQ(fromFile.Scan(onDisk), wave_module::WindowsError{ERROR_SUCCESS});
        wave_module::MemoryByteSource inMemory(c.file.data(), c.file.size());
        ChunkIndex fromMemory;
        EXPECT_EQ(fromMemory.Scan(inMemory), wave_module::WindowsError{ERROR_SUCCESS});
        EXPECT_EQ(Described(fromFile), Described(fromMemory));
        for (const ChunkRecord& r : fromFile.Records()) {
            // Recorded sizes go up to 2^62, so at most 64 bytes of a body are read and no buffer
            // is allocated from a claimed size.
            const uint32_t size = uint32_t(std::min<uint64_t>(r.size, 64));
            ChunkRecord head = r;
            head.size = size;
            Bytes a(size), b(size);
            // Compares the two results instead of requiring success, because some bodies run past
            // the end. The second RIFF, for example, has 10 bytes left at position 60, and both
            // sources must fail alike.
            EXPECT_EQ(fromFile.ReadBody(head, a.data()), fromMemory.ReadBody(head, b.data())) << Describe(r);
            EXPECT_EQ(a, b) << Describe(r);
        }
    }
}

// Zero for the id or the list type matches anything. The records are RIFF, fmt, data, LIST, data,
// IART, tail, so "data" in any list gives the later one, at 66 with parent 3, and asking for
// "WAVE" gives the earlier one of 2 bytes.
TEST_F(ChunkIndexTest, FindReturnsTheLastMatchAndLeavesTheOutRecordOnAMiss) {
    ScanBytes(List("RIFF", "WAVE",
                   {Fmt16(), Chunk("data", Filled(2, 1)),
                    List("LIST", "INFO", {Chunk("data", Filled(6, 2)), Chunk("IART", Filled(2, 3))}),
                    Chunk("tail", Filled(2, 4))}));
    ChunkRecord r;
    ASSERT_TRUE(index_.Find(Id("data"), 0, &r));
    EXPECT_EQ(Describe(r), Describe(Expected{"data", 6, 66, 3, "INFO"}));
    ASSERT_TRUE(index_.Find(Id("data"), Id("WAVE"), &r));
    EXPECT_EQ(r.size, 2u);
    ASSERT_TRUE(index_.Find(0, Id("INFO"), &r));
    EXPECT_EQ(r.id, Id("IART"));
    ASSERT_TRUE(index_.Find(0, 0, &r));
    EXPECT_EQ(r.id, Id("tail"));

    ChunkRecord untouched;
    untouched.size = 1234;
    EXPECT_FALSE(index_.Find(Id("cue "), 0, &untouched));
    // IART exists, but only in the INFO list: both conditions must hold for the same record.
    EXPECT_FALSE(index_.Find(Id("IART"), Id("WAVE"), &untouched));
    EXPECT_EQ(untouched.size, 1234u);

    ChunkIndex empty;
    EXPECT_FALSE(empty.Find(0, 0, &untouched));
}

TEST_F(ChunkIndexTest, ReadBodyReadsTheRecordedBytesAndFailsPastTheEnd) {
    Bytes body;
    // Every byte differs, so a read from a wrong offset cannot pass.
    for (int i = 0; i < 16; ++i) body.push_back(uint8_t(0xA0 + i));
    ScanBytes(List("RIFF", "WAVE", {Chunk("fmt ", body), Chunk("data", Filled(4, 1), 100)}));
    ChunkRecord r;
    ASSERT_TRUE(index_.Find(Id("fmt "), 0, &r));
    Bytes out(16, 0);
    ASSERT_TRUE(index_.ReadBody(r, out.data()));
    EXPECT_EQ(out, body);

    // A shorter copy of the record reads only that many bytes.
    Bytes guard(16, 0xEE);
    r.size = 5;
    ASSERT_TRUE(index_.ReadBody(r, guard.data()));
    EXPECT_EQ(Bytes(guard.begin(), guard.begin() + 5), Bytes(body.begin(), body.begin() + 5));
    EXPECT_EQ(guard[5], 0xEE);

    // The scan records the claimed 100 bytes although only 4 are in the file. The missing bytes
    // come to light when the body is read.
    ASSERT_TRUE(index_.Find(Id("data"), 0, &r));
    Bytes data(100);
    EXPECT_FALSE(index_.ReadBody(r, data.data()));
}

TEST_F(ChunkIndexTest, ARescanStartsFromAnEmptyList) {
    ScanBytes(List("RIFF", "WAVE", {Fmt16(), Chunk("data", Filled(2, 1))}));
    ASSERT_EQ(index_.Records().size(), 3u);
    index_.Scan(*source_);
    // Adding to the old list would give 6 records.
    EXPECT_EQ(index_.Records().size(), 3u);
}

TEST_F(ChunkIndexTest, ContentsOfZerosStopAtTheRecordBound) {
    // A RIFF chunk that claims the whole file, then 1 MiB of zero bytes: each
    // 8 of them read as an empty chunk.
    Bytes file = List("RIFF", "WAVE", {}, 0xFFFFFFFF);
    // Holds 131072 empty headers, more than the bound lets through, so the bound ends the scan and
    // not the end of the file.
    file.resize(file.size() + (1u << 20), 0);
    ScanBytes(file);
    ASSERT_EQ(index_.Records().size(), ChunkIndex::kMaxRecords);
    const ChunkRecord& last = index_.Records().back();
    EXPECT_EQ(last.id, 0u);
    // Record 0 is the RIFF. Record k after it has its header at 12 + 8(k - 1) and its body at 12 +
    // 8k, and the last k is kMaxRecords - 1.
    EXPECT_EQ(last.position, 12u + 8u * (ChunkIndex::kMaxRecords - 1));
    EXPECT_EQ(last.listType, Id("WAVE"));
}

// Eight levels more than the bound are built. The lists beyond it and the "deep" chunk leave no
// record, yet the scan must still come out exactly at the end of the nest.
TEST_F(ChunkIndexTest, ListsNestedPastTheDepthBoundArePassedOverWhole) {
    Bytes nest = Chunk("deep", Filled(2, 1));
    const int levels = int(ChunkIndex::kMaxListDepth) + 8;
    for (int i = 0; i < levels; ++i) nest = List("LIST", "nest", {nest});
    const Bytes file = List("RIFF", "WAVE", {nest, Fmt16()});
    ScanBytes(file);
    const auto& records = index_.Records();
    // The RIFF record, one LIST record per scanned level, then the chunk
    // after the nest, found where it stands.
    ASSERT_EQ(records.size(), 1 + ChunkIndex::kMaxListDepth + 1);
    for (uint32_t i = 1; i <= ChunkIndex::kMaxListDepth; ++i) {
        EXPECT_EQ(records[i].id, Id("LIST"));
        EXPECT_EQ(records[i].parentIndex, i - 1);
    }
    // "fmt " is the last chunk, so its 16-byte body starts 16 bytes before the end of the file.
    // Parent 0 shows that the scan is back at the RIFF level.
    EXPECT_EQ(Describe(records.back()), Describe(Expected{"fmt ", 16, file.size() - 16, 0, "WAVE"}));
}

}  // namespace
}  // namespace wave_test
