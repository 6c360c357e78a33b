// INFO items addressed by their codes: read from and written into the LIST
// INFO chunk where ffprobe and libsndfile read them; bext items checked.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "bwf_fixtures.h"
#include "corvex/broadcast_wave.h"
#include "corvex/time_code.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;

// Gives each test its own scratch folder and a path in it. The tests create the file themselves,
// since each needs a different starting layout.
class InfoMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("tags.wav");
    }
    // Passes the string's full length, so a NUL inside or at the end of the text reaches the
    // library instead of cutting the text short.
    static int32_t Set(HANDLE h, const char* code, const std::string& text) {
        return vfwSetMetaData(h, FirstCharacterHigh(code), text.data(), uint32_t(text.size()));
    }
    // Every failure becomes nullopt, so a missing item and any other error look the same here. The
    // size goes in as capacity and comes back as the item's length.
    static std::optional<std::string> Get(HANDLE h, const char* code) {
        char buffer[512];
        uint32_t size = sizeof buffer;
        if (vfwGetMetaData(h, StoredType(code), buffer, &size) != kVfwOk) return std::nullopt;
        return std::string(buffer, size);
    }
    int InfoLists() const {
        int lists = 0;
        const Bytes file = wave_test::ReadFile(path_);
        for (const RiffChunk& c : TopLevel(file)) {
            // The size test comes first, so a LIST too short to hold a type is never compared. The
            // type sits 8 bytes past the header's start, after the id and the size, and each match
            // adds 1.
            lists +=
                c.id == "LIST" && c.size >= 4 && std::memcmp(file.data() + c.headerAt + 8, "INFO", 4) == 0;
        }
        return lists;
    }
    ScratchDir dir_;
    std::string path_;
};

TEST_F(InfoMetadata, ReadsAndWritesWhereOtherProgramsLook) {
    ASSERT_TRUE(
        RunQuietly("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.4:r=44100' -c:a pcm_s16le "
                   "-metadata title='Old Title' -metadata artist='The Band' -metadata comment='first' " +
                   Quoted(path_)));
    const auto decoded = DecodeWithSndfile(path_);
    // A failed decode here would equal a failed decode later, so the audio checks below depend on
    // this one.
    ASSERT_TRUE(decoded);
    const Bytes before = wave_test::ReadFile(path_);
    const auto oldList = LastChunk(before, "LIST");
    ASSERT_TRUE(oldList);
    {
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(Get(file.get(), "INAM"), "Old Title");
        EXPECT_EQ(Get(file.get(), "IART"), "The Band");
        EXPECT_EQ(Get(file.get(), "ICMT"), "first");
        // An INFO code absent from the list reads as missing, not as an empty text.
        EXPECT_EQ(Get(file.get(), "IGNR"), std::nullopt);
    }

    struct Case {
        const char* code;
        std::string text;                    // as given to set
        std::string title, artist, comment;  // what the peers read after it
    };
    // The rows run in order on one file, so each expects what earlier rows left: the third still
    // expects "New Title" from the first. The explicit length 13 keeps the final NUL, which a
    // plain literal would lose. IGNR has no column of its own and shows that adding an item leaves
    // the others alone.
    const Case cases[] = {
        {"INAM", "New Title", "New Title", "The Band", "first"},
        {"IART", "Someone Else", "New Title", "Someone Else", "first"},
        {"ICMT", std::string("with its NUL\0", 13), "New Title", "Someone Else", "with its NUL"},
        {"IGNR", "Field recording", "New Title", "Someone Else", "with its NUL"},
        {"ICMT", "", "New Title", "Someone Else", ""},  // removed
        {"INAM", "Odd", "Odd", "Someone Else", ""},
    };
    for (const Case& c : cases) {
        {
            KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
            ASSERT_EQ(Set(file.get(), c.code, c.text), kVfwOk) << c.code << " " << c.text;
            // Cuts the expected text at its first NUL: 13 bytes given become the 12 of "with its
            // NUL". Without a NUL, find returns npos and the whole text is kept.
            const std::string stored = c.text.substr(0, c.text.find('\0'));
            EXPECT_EQ(Get(file.get(), c.code), stored.empty() ? std::nullopt : std::optional(stored))
                << c.code;
        }
        const auto tags = FfprobeTags(path_);
        ASSERT_TRUE(tags) << c.code;
        // A missing tag counts as an empty text, which is how the removed comment is expected to
        // look to ffprobe.
        EXPECT_EQ(tags->count("title") ? tags->at("title") : "", c.title) << c.code;
        EXPECT_EQ(tags->count("artist") ? tags->at("artist") : "", c.artist) << c.code;
        EXPECT_EQ(tags->count("comment") ? tags->at("comment") : "", c.comment) << c.code;
        // ffmpeg wrote this item itself and no row sets it, so it shows that a rewrite keeps items
        // it was not asked about. The rfind from position 0 tests for a prefix.
        EXPECT_EQ(tags->at("encoder").rfind("Lavf", 0), 0u) << c.code << ": ISFT was lost";
        const auto peer = ReadWithSndfileMetadata(path_);
        ASSERT_TRUE(peer) << c.code;
        EXPECT_EQ(peer->title, c.title) << c.code;
        EXPECT_EQ(peer->artist, c.artist) << c.code;
        EXPECT_TRUE(DecodeWithSndfile(path_) == decoded) << c.code;
        EXPECT_TRUE(RunQuietly("sox " + Quoted(path_) + " -n")) << c.code;
        // Six edits must still leave a single INFO list, so a rewrite may not leave the former
        // list readable beside the new one.
        EXPECT_EQ(InfoLists(), 1) << c.code;
    }
    // No byte before ffmpeg's list but the RIFF size changed, the removed comment's text is
    // gone from the file, and the file grew by less than a copy of the list.
    const Bytes after = wave_test::ReadFile(path_);
    // The comparison starts at byte 8, past the RIFF id and the size field, and stops at the old
    // list's header.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.begin() + oldList->headerAt, after.begin() + 8));
    const std::string removed = "with its NUL";
    EXPECT_TRUE(std::search(after.begin(), after.end(), removed.begin(), removed.end()) == after.end());
    EXPECT_LT(after.size(), before.size() + 2 * (oldList->size + 8));
}

// Items of several INFO lists read as one; a write gathers them into one
// list. A file without a list gains one; a code outside the table is an
// ordinary chunk; a top-level chunk named by a code still answers.
TEST_F(InfoMetadata, GathersListsAndKeepsOlderForms) {
    const Bytes fmt = Mono8Format();
    const Bytes data = Chunk("data", Samples(64));
    // The two lists stand on either side of the data and both hold INAM, so the reads below show
    // which one wins.
    const Bytes first = corvex::BuildInfoList({{StoredType("INAM"), "one"}, {StoredType("IART"), "A"}});
    const Bytes second = corvex::BuildInfoList({{StoredType("INAM"), "two"}});
    // A LIST of type adtl with one labl chunk of 4 bytes. It shares the LIST id with INFO lists,
    // so only the type tells them apart.
    const Bytes adtl = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 4, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(StoreFile(
        path_, ByteWave({fmt, Chunk("LIST", first), Chunk("LIST", adtl), data, Chunk("LIST", second)})));
    {
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        // The later list wins for a code both hold, while IART is still found in the earlier one.
        EXPECT_EQ(Get(file.get(), "INAM"), "two");
        EXPECT_EQ(Get(file.get(), "IART"), "A");
        // Setting an unrelated code triggers the gathering. The reads after it check that the
        // merged list keeps "two" for INAM and does not bring back "one".
        ASSERT_EQ(Set(file.get(), "ICOP", "(c) 2026"), kVfwOk);
        EXPECT_EQ(Get(file.get(), "INAM"), "two");
        EXPECT_EQ(Get(file.get(), "IART"), "A");
        EXPECT_EQ(Get(file.get(), "ICOP"), "(c) 2026");
    }
    EXPECT_EQ(InfoLists(), 1);
    // The list of another type stays.
    int adtlLists = 0;
    const Bytes file = wave_test::ReadFile(path_);
    // Compares the whole body, so an adtl list that was moved would still count but an altered one
    // would not.
    for (const RiffChunk& c : TopLevel(file)) adtlLists += c.id == "LIST" && BodyOf(file, c) == adtl;
    EXPECT_EQ(adtlLists, 1);

    // Stores the title as a top-level chunk named INAM, without a terminator and with no INFO list
    // in the file.
    ASSERT_TRUE(StoreFile(path_, ByteWave({fmt, Chunk("INAM", {'o', 'l', 'd'}), data})));
    KernelFile older(path_, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(Get(older.get(), "INAM"), "old");
    // After the write the new text must win over the old chunk, wherever the library puts it.
    ASSERT_EQ(Set(older.get(), "INAM", "new"), kVfwOk);
    EXPECT_EQ(Get(older.get(), "INAM"), "new");
    // Not an INFO code: an ordinary chunk of that name.
    ASSERT_EQ(Set(older.get(), "IXYZ", "chunk"), kVfwOk);
    EXPECT_TRUE(LastChunk(wave_test::ReadFile(path_), "IXYZ"));
}

TEST_F(InfoMetadata, RefusesTextsAndBextItemsThatWouldDamageTheFile) {
    // No bext chunk is asked for, so the one set at the end is a new chunk rather than a
    // replacement.
    ASSERT_TRUE(RunQuietly("sox -R -n -r 48000 -c 1 -b 16 " + Quoted(path_) + " synth 0.1 sine 440"));
    const Bytes original = wave_test::ReadFile(path_);
    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
    struct Case {
        const char* code;
        Bytes body;
        int32_t result;
    };
    // A NUL with text after it is refused, though a final NUL is accepted. The fixed part of bext
    // is 602 bytes, so 601 is one short. An empty body removes an INFO item but is refused for
    // bext, and a LIST cannot be set as a whole.
    const Case cases[] = {
        {"INAM", {'a', 0, 'b'}, kVfwBadArgument},
        {"bext", Bytes(601, 0), kVfwBadArgument},
        {"bext", {}, kVfwBadArgument},
        {"LIST", {'I', 'N', 'F', 'O'}, kVfwProtectedChunk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            vfwSetMetaData(file.get(), FirstCharacterHigh(c.code), c.body.data(), uint32_t(c.body.size())),
            c.result)
            << c.code << " of " << c.body.size();
    }
    // Checked once after all four refusals, so none of them may have written a single byte.
    EXPECT_TRUE(wave_test::ReadFile(path_) == original);
    const Bytes bext = BextAt(48000, "whole");
    ASSERT_EQ(vfwSetMetaData(file.get(), FirstCharacterHigh("bext"), bext.data(), uint32_t(bext.size())),
              kVfwOk);
    // The same handle still works after the refusals. 48000 samples at the file's 48000 Hz make
    // one second, hence 00:00:01:00.
    EXPECT_EQ(ReadTimeCode(file.get()).strings[0], "00:00:01:00");
}

}  // namespace
