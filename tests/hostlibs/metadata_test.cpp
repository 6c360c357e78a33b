// Metadata items kept in the WAVE file itself: what set writes where, what
// get gives back, what is refused, and that the audio never changes.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include "corvex/media_io.h"
#include "corvex/time_code.h"
#include "riff_fixtures.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;
using wave_test::ReadFile;

// A way to make a fresh WAVE file. Tests call write again for every case, which replaces the file
// that the last case changed.
struct Source {
    const char* name;
    // Writes the source at path; false when the tool failed.
    std::function<bool(const std::string& path)> write;
};

bool WriteBytes(const std::string& path, Bytes bytes) { return StoreFile(path, bytes); }

// Sources from independent tools, and byte-built layouts of the pad byte
// after an odd last chunk: present, missing from the file, or present but
// left out of the RIFF size.
const Source kSources[] = {
    {"sox 16-bit stereo",
     [](const std::string& p) {
         return RunQuietly("sox -R -n -r 44100 -c 2 -b 16 " + Quoted(p) + " synth 0.3 sine 440");
     }},
    {"ffmpeg 24-bit mono with LIST",
     [](const std::string& p) {
         return RunQuietly(
             "ffmpeg -v error -nostdin -y -f lavfi -i 'anoisesrc=d=0.3:r=22050:a=0.5' -ac 1 -c:a pcm_s24le " +
             Quoted(p));
     }},
    {"odd data, padded",
     [](const std::string& p) {
         return WriteBytes(p, ByteWave({Mono8Format(), Chunk("data", Samples(1001))}));
     }},
    {"odd data, pad byte missing",
     [](const std::string& p) {
         // The last argument leaves out the pad byte, so the file ends at an odd offset. The set
         // call has to supply the byte before it can put a chunk at an even one.
         return WriteBytes(p, ByteWave({Mono8Format(), Chunk("data", Samples(1001), -1, false)}));
     }},
    {"odd data, pad outside the RIFF size",
     [](const std::string& p) {
         Bytes file = ByteWave({Mono8Format(), Chunk("data", Samples(1001))});
         // A full RIFF size would be the file size less 8. One less leaves the pad byte in the
         // file but outside the chunk, where it must not be taken for foreign trailing data.
         PutRiffSize(file, uint32_t(file.size() - 9));
         return WriteBytes(p, file);
     }},
    {"odd item before the data",
     [](const std::string& p) {
         // The three-byte item is followed by a pad byte, and a walk that forgets it would look
         // for "data" one byte too early.
         return WriteBytes(p,
                           ByteWave({Mono8Format(), Chunk("note", {1, 2, 3}), Chunk("data", Samples(64))}));
     }},
};

struct Item {
    const char* id;
    Bytes body;
};

// The bodies cover zero and high bytes, an odd length, no bytes at all, and a length that is odd
// and does not fit in 16 bits.
const Item kItems[] = {
    {"abcd", {'h', 'e', 'l', 'l', 'o', ' ', 0, 1, 2, 0xFF, 0x80, 0x7F}},
    {"odd!", {9, 8, 7, 6, 5}},
    {"zero", {}},
    {"blob", Bytes(70001, 0xA5)},
};

class Metadata : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("item.wav");
        win32_fault::Reset();
    }
    void TearDown() override { win32_fault::Reset(); }

    // The identifier goes in through FirstCharacterHigh, while Get below uses StoredType; the two
    // calls take different forms of the same four letters.
    static int32_t Set(HANDLE h, const Item& item) {
        return vfwSetMetaData(h, FirstCharacterHigh(item.id), item.body.data(), uint32_t(item.body.size()));
    }
    // The item's bytes, read with a buffer of exactly the reported size.
    static std::optional<Bytes> Get(HANDLE h, const char* id) {
        uint32_t size = 0;
        // The first call passes no buffer and just asks for the size. An item with bytes answers
        // kVfwBufferTooSmall, and an empty one already succeeds with size 0, which is why that
        // case returns early.
        const int32_t asked = vfwGetMetaData(h, StoredType(id), nullptr, &size);
        if (asked == kVfwOk && size == 0) return Bytes();
        if (asked != kVfwBufferTooSmall) return std::nullopt;
        Bytes body(size);
        // The size must be the same in both calls, or the item was not read as announced. An
        // absent item and a failed read both come out as nullopt.
        if (vfwGetMetaData(h, StoredType(id), body.data(), &size) != kVfwOk || size != body.size())
            return std::nullopt;
        return body;
    }
    // The source written at path_ with one item already set in it.
    void WriteWithItem(const Source& source, const Item& item) {
        // A fatal assertion leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_TRUE(source.write(path_));
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(Set(file.get(), item), kVfwOk);
    }
    static uint64_t Position(HANDLE h) {
        // Stays 0 when the query fails, so a test that relies on it should expect a position other
        // than 0.
        uint64_t position = 0;
        SetFilePointer64(h, nullptr, &position, 1);
        return position;
    }

    ScratchDir dir_;
    std::string path_;
};

TEST_F(Metadata, SetThenGetRoundTripsWithoutTouchingTheAudio) {
    for (const Source& source : kSources) {
        for (const Item& item : kItems) {
            const std::string what = std::string(source.name) + ", item " + item.id;
            ASSERT_TRUE(source.write(path_)) << what;
            const Bytes before = ReadFile(path_);
            const auto decodedBefore = DecodeWithSndfile(path_);
            ASSERT_TRUE(decodedBefore) << what;
            {
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                ASSERT_TRUE(file.ok()) << what;
                // Neither the start nor the end of the file, so a set or get that leaves the
                // handle at either place is noticed.
                const int64_t somewhere = 20;
                ASSERT_EQ(SetFilePointer64(file.get(), &somewhere, nullptr, 0), 0);
                ASSERT_EQ(Set(file.get(), item), kVfwOk) << what;
                const auto got = Get(file.get(), item.id);
                ASSERT_TRUE(got) << what;
                EXPECT_TRUE(*got == item.body) << what;
                EXPECT_EQ(Position(file.get()), 20u) << what << ": the handle's position moved";
            }
            // Read after the handle is closed, so the checks see the finished file.
            const Bytes after = ReadFile(path_);
            // Everything after the RIFF size field stands as it was; the
            // item follows, at an even offset, and ends the file.
            ASSERT_GT(after.size(), before.size()) << what;
            // Compares from offset 8, since the four bytes before it hold the RIFF size, which has
            // to grow with the item.
            EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8)) << what;
            const auto chunk = LastChunk(after, item.id);
            ASSERT_TRUE(chunk) << what;
            EXPECT_EQ(chunk->headerAt % 2, 0u) << what;
            EXPECT_TRUE(BodyOf(after, *chunk) == item.body) << what;
            // Header, body and pad byte must end exactly at the end of the file. A body of 5 bytes
            // takes 8 + 5 + 1 = 14.
            EXPECT_EQ(chunk->headerAt + 8 + chunk->size + (chunk->size & 1), after.size()) << what;
            // This also holds for the sources whose pad byte was missing or not counted: after the
            // set, the RIFF size covers it.
            EXPECT_EQ(GetU32(after, 4), after.size() - 8) << what;
            EXPECT_EQ(TopLevel(after).back().id, item.id) << what;

            const auto decodedAfter = DecodeWithSndfile(path_);
            ASSERT_TRUE(decodedAfter) << what << ": libsndfile no longer reads the file";
            // The reference was checked to be non-empty before the set, so this compares two real
            // decodings.
            EXPECT_TRUE(*decodedAfter == *decodedBefore) << what << ": libsndfile decodes other samples";
            EXPECT_TRUE(RunQuietly("sox --i " + Quoted(path_))) << what;
        }
    }
}

// A second set of the same identifier leaves one copy; the room of the
// earlier ones is zeroed filler, which later copies that fit take again.
TEST_F(Metadata, ReplacingLeavesOneCopyAndNoOldBytes) {
    ASSERT_TRUE(kSources[0].write(path_));
    const auto decodedBefore = DecodeWithSndfile(path_);
    const Item versions[] = {
        {"note", Bytes(300, 0xA4)}, {"note", {1, 2, 3}}, {"note", Bytes(300, 0xB5)}, {"note", {5}}};
    {
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok());
        for (const Item& v : versions) {
            ASSERT_EQ(Set(file.get(), v), kVfwOk);
            EXPECT_TRUE(Get(file.get(), "note") == v.body);
        }
    }
    const Bytes after = ReadFile(path_);
    int copies = 0;
    for (const RiffChunk& c : TopLevel(after)) copies += c.id == "note";
    EXPECT_EQ(copies, 1);
    for (const uint8_t old : {0xA4, 0xB5}) {
        const Bytes pattern(300, old);
        EXPECT_TRUE(std::search(after.begin(), after.end(), pattern.begin(), pattern.end()) == after.end())
            << "a retired copy's bytes survive";
    }
    EXPECT_EQ(GetU32(after, 4) + 8u, after.size());
    EXPECT_TRUE(DecodeWithSndfile(path_) == decodedBefore);
}

// A chunk that another tool wrote is found, and replacing it leaves the
// tool's copy in its place as "JUNK".
TEST_F(Metadata, FindsAndReplacesAChunkAnotherToolWrote) {
    ASSERT_TRUE(RunQuietly(
        "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.2:r=48000' -c:a pcm_s16le -write_bext 1 "
        "-metadata description='take one' " +
        Quoted(path_)));
    const Bytes before = ReadFile(path_);
    const auto bext = LastChunk(before, "bext");
    ASSERT_TRUE(bext) << "ffmpeg wrote no bext chunk";
    const auto decodedBefore = DecodeWithSndfile(path_);
    {
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok());
        // Get reads what ffmpeg wrote without any set before it, so items need no mark from this
        // module to be found.
        EXPECT_TRUE(Get(file.get(), "bext") == BodyOf(before, *bext));
        Bytes replacement = BodyOf(before, *bext);
        // Copies eight characters and the terminating zero over "take one", which has the same
        // length. The other fields of the chunk stay as ffmpeg wrote them.
        std::memcpy(replacement.data(), "take two", 9);
        ASSERT_EQ(Set(file.get(), Item{"bext", replacement}), kVfwOk);
        EXPECT_TRUE(Get(file.get(), "bext") == replacement);
    }
    const Bytes after = ReadFile(path_);
    // The old header offset is still valid, as the chunk was renamed where it stood and nothing
    // before it moved.
    EXPECT_EQ(std::string(after.begin() + bext->headerAt, after.begin() + bext->headerAt + 4), "JUNK");
    EXPECT_TRUE(DecodeWithSndfile(path_) == decodedBefore);
    EXPECT_TRUE(RunQuietly("ffprobe -v error " + Quoted(path_)));
}

// Identifiers that decide how the audio is read, the fillers and the time
// code's own chunk are never written; nor are codes that are no identifier.
TEST_F(Metadata, RefusesIdentifiersThatShapeTheFile) {
    ASSERT_TRUE(kSources[0].write(path_));
    const Bytes original = ReadFile(path_);
    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(file.ok());
    struct Case {
        uint32_t type;  // as the set call takes it
        int32_t result;
    };
    const Bytes body = {1, 2, 3, 4};
    // Two kinds of refusal: real identifiers that are protected, and codes that contain bytes
    // outside printable ASCII, such as 0x01, 0 or 0x7F. The literal with 0x7F is split because the
    // "c" after it would be read as another hex digit.
    const Case cases[] = {
        {FirstCharacterHigh("fmt "), kVfwProtectedChunk},
        {FirstCharacterHigh("data"), kVfwProtectedChunk},
        {FirstCharacterHigh("fact"), kVfwProtectedChunk},
        {FirstCharacterHigh("RIFF"), kVfwProtectedChunk},
        {FirstCharacterHigh("LIST"), kVfwProtectedChunk},
        {FirstCharacterHigh("JUNK"), kVfwProtectedChunk},
        {FirstCharacterHigh("ds64"), kVfwProtectedChunk},
        {FirstCharacterHigh("ctcd"), kVfwProtectedChunk},
        // The stored form of "data" reversed is "atad": an ordinary item.
        {0x01616263, kVfwBadArgument},
        {0, kVfwBadArgument},
        {FirstCharacterHigh("ab\x7F"
                            "c"),
         kVfwBadArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vfwSetMetaData(file.get(), c.type, body.data(), 4), c.result) << std::hex << c.type;
    }
    // A null body with a size of 4 is refused. The identifier itself is a valid one, so the
    // refusal is due to the pointer.
    EXPECT_EQ(vfwSetMetaData(file.get(), FirstCharacterHigh("okay"), nullptr, 4), kVfwBadArgument);
    // One comparison after all the refused calls shows that none of them wrote a byte.
    EXPECT_TRUE(ReadFile(path_) == original);
    // The time code's chunk is not an item to read either.
    uint32_t size = 64;
    Bytes buffer(64);
    EXPECT_EQ(vfwGetMetaData(file.get(), StoredType("ctcd"), buffer.data(), &size), kVfwProtectedChunk);
}

// Layouts where an appended item would not be read as part of the file, or
// would be read wrongly, are refused before any byte is written; get still
// reads what it safely can, and nothing loops or crashes.
TEST_F(Metadata, RefusesFilesWhereAnItemCannotBeAppended) {
    const Bytes fmt = Mono8Format();
    const Bytes note = Chunk("note", {7, 7, 7, 7});
    const Bytes data = Chunk("data", Samples(100));
    // The item stands before the data, so most kinds of damage at the end of the file leave it
    // within reach of get.
    const Bytes good = ByteWave({fmt, note, data});
    struct Case {
        const char* name;
        Bytes file;
        // What set must return, and next to it what get must return for "note" in the same damaged
        // file.
        int32_t set;
        int32_t getNote;
    };
    // Takes its bytes by value, so each case changes a copy and the good file stays whole for the
    // next.
    auto with = [](Bytes b, const std::function<void(Bytes&)>& change) {
        change(b);
        return b;
    };
    // Get succeeds where "note" is found whole before the damage. The huge chunk comes before it
    // and hides it, giving kVfwNotFound, while an item that is itself cut short gives kVfwNotWave.
    // Six zero bytes inside RIFF are too few for an eight-byte chunk header, and a RIFF size of 2
    // has no room for the four-byte form type.
    const Case cases[] = {
        {"trailing bytes after RIFF",
         with(good,
              [](Bytes& b) {
                  b.insert(b.end(), {0, 0, 0});
              }),
         kVfwNotAtEnd, kVfwOk},
        {"second RIFF after the first",
         with(good,
              [&](Bytes& b) {
                  const Bytes second = ByteWave({fmt});
                  b.insert(b.end(), second.begin(), second.end());
              }),
         kVfwNotAtEnd, kVfwOk},
        {"RIFF size past the file end", with(good, [](Bytes& b) { b.resize(b.size() - 40); }), kVfwNotWave,
         kVfwOk},
        {"chunk size past the RIFF end",
         with(good, [&](Bytes& b) { PutRiffSize(b, uint32_t(b.size() - 8 - 10)); }), kVfwNotWave, kVfwOk},
        {"bytes inside RIFF after the last chunk",
         with(good,
              [](Bytes& b) {
                  b.insert(b.end(), {0, 0, 0, 0, 0, 0});
                  PutRiffSize(b, uint32_t(b.size() - 8));
              }),
         kVfwNotWave, kVfwOk},
        {"huge chunk size before the item",
         ByteWave({fmt, Chunk("huge", {1, 2, 3, 4}, 0xFFFFFFFF), note, data}), kVfwNotWave, kVfwNotFound},
        {"truncated item", with(ByteWave({fmt, data, note}), [](Bytes& b) { b.resize(b.size() - 2); }),
         kVfwNotWave, kVfwNotWave},
        {"RIFF size below the form type", with(good, [](Bytes& b) { PutRiffSize(b, 2); }), kVfwNotWave,
         kVfwNotWave},
        {"not RIFF", with(good, [](Bytes& b) { std::memcpy(b.data(), "RIFX", 4); }), kVfwNotWave,
         kVfwNotWave},
        {"not WAVE", with(good, [](Bytes& b) { std::memcpy(b.data() + 8, "AVI ", 4); }), kVfwNotWave,
         kVfwNotWave},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 11), kVfwNotWave, kVfwNotWave},
        {"empty", {}, kVfwNotWave, kVfwNotWave},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StoreFile(path_, c.file)) << c.name;
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok()) << c.name;
        const Item item{"abcd", {1, 2, 3}};
        // Set runs before get on the same handle, so get is also tested right after a refused
        // write.
        EXPECT_EQ(Set(file.get(), item), c.set) << c.name;
        Bytes buffer(16);
        uint32_t size = uint32_t(buffer.size());
        EXPECT_EQ(vfwGetMetaData(file.get(), StoredType("note"), buffer.data(), &size), c.getNote) << c.name;
        if (c.getNote == kVfwOk) {
            EXPECT_EQ(size, 4u) << c.name;
            EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + 4) == Bytes({7, 7, 7, 7})) << c.name;
        }
        // Compares with the damaged input and not with the good file: a refusal must not repair
        // anything either.
        EXPECT_TRUE(ReadFile(path_) == c.file) << c.name << ": the file changed";
    }
}

TEST_F(Metadata, ReadOnlyHandlesReadButNeverWrite) {
    // The item is put in through a writable handle that is closed before the read-only one is
    // opened.
    ASSERT_NO_FATAL_FAILURE(WriteWithItem(kSources[0], Item{"abcd", {1, 2, 3}}));
    const Bytes original = ReadFile(path_);
    KernelFile file(path_, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    // Tried with an identifier that exists and one that doesn't, so both replacing and adding are
    // refused.
    EXPECT_EQ(Set(file.get(), Item{"abcd", {4, 5}}), kVfwReadOnly);
    EXPECT_EQ(Set(file.get(), Item{"wxyz", {4, 5}}), kVfwReadOnly);
    EXPECT_TRUE(ReadFile(path_) == original);
    EXPECT_TRUE(Get(file.get(), "abcd") == Bytes({1, 2, 3}));
}

// The size cell brings the room behind the buffer and takes back the item's
// size; a buffer that is too small is left untouched.
TEST_F(Metadata, GetReportsTheSizeItNeeds) {
    ASSERT_TRUE(kSources[0].write(path_));
    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(file.ok());
    Bytes item(100);
    // Gives the values 1 to 100, none of which is the fill byte 0xCC, so copied and untouched
    // bytes can be told apart.
    for (std::size_t i = 0; i < item.size(); ++i) item[i] = uint8_t(i + 1);
    ASSERT_EQ(Set(file.get(), Item{"wxyz", item}), kVfwOk);
    struct Case {
        bool buffer;
        uint32_t room;
        int32_t result;
    };
    // The room is tried just below the item's 100 bytes, exactly at it and above it. A null buffer
    // counts as too small even when the size cell claims room for 500.
    const Case cases[] = {{false, 0, kVfwBufferTooSmall},
                          {false, 500, kVfwBufferTooSmall},
                          {true, 0, kVfwBufferTooSmall},
                          {true, 99, kVfwBufferTooSmall},
                          {true, 100, kVfwOk},
                          {true, 160, kVfwOk}};
    for (const Case& c : cases) {
        Bytes buffer(160, 0xCC);
        uint32_t size = c.room;
        EXPECT_EQ(vfwGetMetaData(file.get(), StoredType("wxyz"), c.buffer ? buffer.data() : nullptr, &size),
                  c.result)
            << c.room;
        // The true size comes back on success and on failure alike, so a caller can allocate and
        // ask again.
        EXPECT_EQ(size, 100u) << c.room;
        if (c.result == kVfwOk) {
            EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + 100) == item) << c.room;
            // With 160 bytes of room the last 60 must keep their fill: get writes the item and
            // nothing behind it.
            EXPECT_TRUE(Bytes(buffer.begin() + 100, buffer.end()) == Bytes(60, 0xCC)) << c.room;
        } else {
            EXPECT_TRUE(buffer == Bytes(160, 0xCC)) << c.room;
        }
    }
    Bytes buffer(16);
    uint32_t size = 16;
    // A missing item has a status of its own, distinct from a buffer that is too small and from a
    // missing size cell.
    EXPECT_EQ(vfwGetMetaData(file.get(), StoredType("none"), buffer.data(), &size), kVfwNotFound);
    EXPECT_EQ(vfwGetMetaData(file.get(), StoredType("wxyz"), buffer.data(), nullptr), kVfwBadArgument);
    EXPECT_EQ(vfwGetMetaData(INVALID_HANDLE_VALUE, StoredType("wxyz"), buffer.data(), &size), kVfwIoError);
}

// A write that fails at any point leaves a file that reads as before, with
// the item either as it was or as it was meant to become.
TEST_F(Metadata, AFailedWriteLeavesTheFileConsistent) {
    ASSERT_NO_FATAL_FAILURE(WriteWithItem(kSources[1], Item{"note", {1, 2, 3}}));
    const Bytes original = ReadFile(path_);
    const auto decoded = DecodeWithSndfile(path_);
    ASSERT_TRUE(decoded);
    const Bytes newBody(33, 9);
    bool succeeded = false;
    for (uint32_t nth = 1; nth < 20 && !succeeded; ++nth) {
        ASSERT_TRUE(StoreFile(path_, original));
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok());
        win32_fault::FailNthCall(win32_fault::Call::WriteFile, nth, ERROR_DISK_FULL);
        const int32_t result = Set(file.get(), Item{"note", newBody});
        const bool fired = win32_fault::CallCount(win32_fault::Call::WriteFile) >= nth;
        win32_fault::Reset();
        succeeded = !fired;
        if (result != kVfwOk) {
            EXPECT_EQ(result, kVfwIoError) << "write " << nth;
        }

        // The result tells the truth: a failure once the new copy is the
        // item (in tidying after it) is no failure of the set.
        const auto item = Get(file.get(), "note");
        ASSERT_TRUE(item) << "write " << nth << ": the item is gone";
        EXPECT_TRUE(*item == (result == kVfwOk ? newBody : Bytes({1, 2, 3}))) << "write " << nth;
        EXPECT_TRUE(DecodeWithSndfile(path_) == decoded) << "write " << nth;
        EXPECT_TRUE(RunQuietly("sox --i " + Quoted(path_))) << "write " << nth;
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
