// Time code kept in the WAVE file: five strings in, five strings out, each
// held within the buffer it is given, and the audio left alone.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstring>
#include <string>

#include "corvex/time_code.h"
#include "riff_fixtures.h"

namespace {

using namespace hostlibs_test;

using Strings = std::array<std::string, 5>;
constexpr std::size_t kResultSizes[5] = {20, 20, 40, 40, 256};
constexpr std::size_t kGuard = 16;

TimeCodeBlock BlockOf(const Strings& s) {
    TimeCodeBlock block{};
    char* fields[5] = {block.string1, block.string2, block.string3, block.string4, block.string5};
    const std::size_t sizes[5] = {sizeof block.string1, sizeof block.string2, sizeof block.string3,
                                  sizeof block.string4, sizeof block.string5};
    for (int i = 0; i < 5; ++i) std::memcpy(fields[i], s[i].data(), std::min(s[i].size(), sizes[i]));
    return block;
}

struct Result {
    int32_t status;
    Strings strings;
    std::array<int32_t, 4> numbers;
    bool withinBuffers;  // no byte written past any stated buffer size
};

// Calls the library with buffers that start full of junk and guard bytes
// after each stated size.
Result GetTimeCode(HANDLE h) {
    std::array<std::array<char, 256 + kGuard>, 5> buffers;
    for (auto& b : buffers) b.fill('#');
    Result r{};
    r.numbers.fill(-7);
    r.status =
        vfwGetTimeCode(h, buffers[0].data(), &r.numbers[0], &r.numbers[1], buffers[1].data(), &r.numbers[2],
                       &r.numbers[3], buffers[2].data(), buffers[3].data(), buffers[4].data());
    r.withinBuffers = true;
    for (int i = 0; i < 5; ++i) {
        const char* b = buffers[i].data();
        const std::size_t length = strnlen(b, kResultSizes[i]);
        if (length == kResultSizes[i]) r.withinBuffers = false;  // no NUL within the buffer
        r.strings[i] = std::string(b, length);
        for (std::size_t g = kResultSizes[i]; g < buffers[i].size(); ++g) {
            if (b[g] != '#') r.withinBuffers = false;
        }
    }
    return r;
}

class TimeCode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("take.wav");
        ASSERT_TRUE(RunQuietly("sox -R -n -r 48000 -c 2 -b 24 " + Quoted(path_) + " synth 0.2 whitenoise"));
    }
    ScratchDir dir_;
    std::string path_;
};

TEST_F(TimeCode, AFileWithoutTimeCodeGivesFiveEmptyStrings) {
    KernelFile file(path_, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    const Result r = GetTimeCode(file.get());
    EXPECT_EQ(r.status, kVfwNotFound);
    EXPECT_EQ(r.strings, Strings{});
    EXPECT_EQ(r.numbers, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(r.withinBuffers);

    // Not a WAVE file at all: the same empty answer, with an error.
    const std::string other = dir_.File("other.bin");
    ASSERT_TRUE(wave_test::WriteFile(other, Bytes(100, 'x')));
    KernelFile notWave(other, GENERIC_READ);
    const Result bad = GetTimeCode(notWave.get());
    EXPECT_EQ(bad.status, kVfwNotWave);
    EXPECT_EQ(bad.strings, Strings{});
}

// Each string comes back cut to its buffer with its NUL; fields filled to
// the last byte, with no NUL, are ended within their field when stored.
TEST_F(TimeCode, RoundTripsEachStringWithinItsBuffer) {
    struct Case {
        const char* name;
        Strings in;
        Strings out;
    };
    const std::string s255(255, 'e');
    const Case cases[] = {
        {"short",
         {"01:02:03:04", "10:00:00:00", "48000", "take 7", "notes"},
         {"01:02:03:04", "10:00:00:00", "48000", "take 7", "notes"}},
        {"empty", {"", "", "", "", ""}, {"", "", "", "", ""}},
        {"at the buffer limits",
         {std::string(19, 'a'), std::string(19, 'b'), std::string(39, 'c'), std::string(39, 'd'), s255},
         {std::string(19, 'a'), std::string(19, 'b'), std::string(39, 'c'), std::string(39, 'd'), s255}},
        {"longer than the buffers",
         {std::string(27, 'a'), std::string(20, 'b'), std::string(39, 'c'), std::string(39, 'd'), s255},
         {std::string(19, 'a'), std::string(19, 'b'), std::string(39, 'c'), std::string(39, 'd'), s255}},
        {"non-ASCII bytes",
         {"\xC3\xA9t\xC3\xA9", "x", "y", "z", "\xFF\x01"},
         {"\xC3\xA9t\xC3\xA9", "x", "y", "z", "\xFF\x01"}},
        // Last, so the stored chunk checked below is this one.
        {"fields without a NUL",
         {std::string(28, 'a'), std::string(28, 'b'), std::string(40, 'c'), std::string(40, 'd'),
          std::string(256, 'e')},
         {std::string(19, 'a'), std::string(19, 'b'), std::string(39, 'c'), std::string(39, 'd'), s255}},
    };
    const auto decodedBefore = DecodeWithSndfile(path_);
    ASSERT_TRUE(decodedBefore);
    for (const Case& c : cases) {
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok()) << c.name;
        const TimeCodeBlock block = BlockOf(c.in);
        ASSERT_EQ(vfwAddTimeData(file.get(), &block), kVfwOk) << c.name;
        const Result r = GetTimeCode(file.get());
        EXPECT_EQ(r.status, kVfwOk) << c.name;
        EXPECT_EQ(r.strings, c.out) << c.name;
        EXPECT_EQ(r.numbers, (std::array<int32_t, 4>{0, 0, 0, 0})) << c.name;
        EXPECT_TRUE(r.withinBuffers) << c.name;
    }
    // The time code is one chunk at the block's layout, each field ended by
    // a NUL, then what it was stored with; the entries that kept earlier
    // strings while it was written are zeros.
    const Bytes file = wave_test::ReadFile(path_);
    int copies = 0;
    for (const RiffChunk& c : TopLevel(file)) copies += c.id == "ctcd";
    EXPECT_EQ(copies, 1);
    const auto chunk = LastChunk(file, "ctcd");
    ASSERT_TRUE(chunk);
    const std::size_t entry = sizeof(TimeCodeBlock) + 12;
    ASSERT_GE(chunk->size, entry);
    ASSERT_EQ(chunk->size % entry, 0u);
    EXPECT_EQ(GetU32(BodyOf(file, *chunk), sizeof(TimeCodeBlock)), GetU32(Bytes{'b', 'i', 'n', 'd'}, 0));
    const Bytes body = BodyOf(file, *chunk);
    EXPECT_TRUE(
        std::all_of(body.begin() + std::ptrdiff_t(entry), body.end(), [](uint8_t b) { return b == 0; }));
    const std::size_t fieldEnds[5] = {28, 56, 96, 136, 392};
    for (std::size_t end : fieldEnds) EXPECT_EQ(body[end - 1], 0) << "field ending at " << end;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 136), 255), s255);

    EXPECT_TRUE(DecodeWithSndfile(path_) == decodedBefore);
    EXPECT_TRUE(RunQuietly("sox --i " + Quoted(path_)));
}

TEST_F(TimeCode, SurvivesReopeningAndIgnoresMetadataCalls) {
    const TimeCodeBlock block = BlockOf({"00:00:01:00", "00:00:00:00", "25", "reel 4", "kept"});
    {
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(vfwAddTimeData(file.get(), &block), kVfwOk);
        // An ordinary item alongside changes nothing of the time code.
        const Bytes note = {1, 2, 3};
        ASSERT_EQ(vfwSetMetaData(file.get(), FirstCharacterHigh("note"), note.data(), 3), kVfwOk);
    }
    KernelFile file(path_, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    const Result r = GetTimeCode(file.get());
    EXPECT_EQ(r.status, kVfwOk);
    EXPECT_EQ(r.strings, (Strings{"00:00:01:00", "00:00:00:00", "25", "reel 4", "kept"}));
    // Read-only: refused, and the time code stays.
    const TimeCodeBlock other = BlockOf({"x", "x", "x", "x", "x"});
    const Bytes before = wave_test::ReadFile(path_);
    EXPECT_EQ(vfwAddTimeData(file.get(), &other), kVfwReadOnly);
    EXPECT_EQ(vfwAddTimeData(file.get(), nullptr), kVfwBadArgument);
    EXPECT_TRUE(wave_test::ReadFile(path_) == before);
    EXPECT_EQ(GetTimeCode(file.get()).strings[4], "kept");
}

// Null places are skipped rather than written through.
TEST_F(TimeCode, NullPlacesAreSkipped) {
    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(file.ok());
    const TimeCodeBlock block = BlockOf({"a", "b", "c", "d", "e"});
    ASSERT_EQ(vfwAddTimeData(file.get(), &block), kVfwOk);
    char s5[256] = {};
    EXPECT_EQ(vfwGetTimeCode(file.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, s5),
              kVfwOk);
    EXPECT_STREQ(s5, "e");
}

// A stored time code cut short reads as the strings it holds, the rest
// empty; an empty one, as five empty strings.
TEST_F(TimeCode, ShortStoredTimeCodeLeavesTheRestEmpty) {
    struct Case {
        const char* name;
        Bytes body;
        Strings strings;
    };
    const Bytes sox = wave_test::ReadFile(path_);
    for (const Case& c : {Case{"empty", {}, {}}, Case{"three bytes", {'a', 'b', 'c'}, {"abc"}}}) {
        Bytes file = sox;
        const Bytes chunk = wave_test::Chunk("ctcd", c.body);
        file.insert(file.end(), chunk.begin(), chunk.end());
        PutRiffSize(file, uint32_t(file.size() - 8));
        ASSERT_TRUE(StoreFile(path_, file));
        KernelFile handle(path_, GENERIC_READ);
        ASSERT_TRUE(handle.ok());
        const Result r = GetTimeCode(handle.get());
        EXPECT_EQ(r.status, kVfwOk) << c.name;
        EXPECT_EQ(r.strings, c.strings) << c.name;
        EXPECT_TRUE(r.withinBuffers) << c.name;
    }
}

}  // namespace
