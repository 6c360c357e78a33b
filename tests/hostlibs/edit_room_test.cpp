// Where in-place edits put their chunks: into filler room (before the data
// chunk first), never leaving an old text in the file's bytes, appending
// after the data only when nothing fits, and never after a data chunk that
// readers take as reaching the end of the file. After every edit, three
// independent decoders read the same audio as before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bwf_fixtures.h"
#include "corvex/time_code.h"
#include "riff_fixtures.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;
using wave_test::RunCapturing;

// The setter takes its code packed by FirstCharacterHigh, while reads in these tests pass
// StoredType. The length goes without a terminator, and an empty text asks for the item's removal.
int32_t SetItem(HANDLE h, const char* code, const std::string& text) {
    return vfwSetMetaData(h, FirstCharacterHigh(code), text.data(), uint32_t(text.size()));
}

// Opens and releases the file around one edit, so what the test reads next from disk is the
// finished result.
int32_t SetItem(const std::string& path, const char* code, const std::string& text) {
    KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
    return SetItem(file.get(), code, text);
}

// Searches the raw bytes rather than the chunks, so a text left behind in filler or past the last
// chunk is found too.
bool Contains(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The audio as libsndfile, ffmpeg and sox decode it; any that refuses the
// file leaves its part empty.
struct PeerAudio {
    // The defaulted comparison treats two refusals as equal. Equality therefore proves that the
    // audio is unchanged only where the first decode is known to have succeeded.
    std::optional<Decoded> sndfile;
    std::string ffmpeg, sox;
    bool operator==(const PeerAudio&) const = default;
};

PeerAudio DecodeWithPeers(const std::string& path) {
    PeerAudio audio;
    audio.sndfile = DecodeWithSndfile(path);
    // Samples go to stdout as raw 32-bit integers and messages are dropped, so the captured text
    // is audio alone. Output counts only with exit code 0, which keeps a partial decode from
    // passing as a full one.
    const auto ffmpeg =
        RunCapturing("ffmpeg -v error -nostdin -i " + Quoted(path) + " -f s32le - 2>/dev/null");
    if (ffmpeg.exitCode == 0) audio.ffmpeg = ffmpeg.out;
    const auto sox = RunCapturing("sox " + Quoted(path) + " -t s32 - 2>/dev/null");
    if (sox.exitCode == 0) audio.sox = sox.out;
    return audio;
}

// The position of the data chunk and of the last copy of an item.
std::size_t HeaderOf(const Bytes& file, const std::string& id) {
    // A missing chunk gives npos, the largest size_t. It fails a "before the data" comparison by
    // itself but would pass an "after the data" one.
    const auto chunk = LastChunk(file, id);
    return chunk ? chunk->headerAt : std::string::npos;
}

struct Source {
    const char* name;
    std::string command;  // writes %s
};

// The three files start from different layouts: RIFF and RF64 with a bext chunk and a title
// already present, and a sox file made without either option. The time reference of 172800000
// samples at 48000 Hz is one hour.
const Source kSources[] = {
    {"ffmpeg RIFF",
     "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.5:r=48000' -ac 2 -c:a pcm_s24le -write_bext 1 "
     "-metadata title='Old Title' -metadata time_reference=172800000 %s"},
    {"ffmpeg RF64",
     "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.5:r=48000' -c:a pcm_s16le -rf64 always "
     "-write_bext 1 -metadata title='Old Title' -metadata time_reference=172800000 %s"},
    {"sox", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440"},
};

std::string Written(const Source& source, const std::string& path) {
    std::string command = source.command;
    // Replaces the first %s, two characters, with the quoted path. A command without the mark
    // would make replace throw, as find would return npos.
    command.replace(command.find("%s"), 2, Quoted(path));
    return command;
}

// One item rewritten twenty times with texts of varying length.
struct Rewrite {
    const char* name;
    // Receives the round number so that each call can vary its content, and returns the library's
    // result for the test to check.
    std::function<int32_t(HANDLE, int round)> apply;
};

const Rewrite kRewrites[] = {
    {"INFO title",
     [](HANDLE h, int round) {
         // The text runs from 6 to 12 characters and drops back to 6 at round 7, so the item both
         // grows and shrinks.
         return SetItem(h, "INAM", "Title " + std::string(std::size_t(round % 7), 'x'));
     }},
    {"chunk item",
     [](HANDLE h, int round) {
         // Sizes cycle through 100, 137, 174, 211 and 248 bytes. The odd ones need a pad byte in
         // RIFF, and the round number as fill makes successive bodies differ.
         const Bytes body(std::size_t(100 + 37 * (round % 5)), uint8_t(round));
         return vfwSetMetaData(h, FirstCharacterHigh("note"), body.data(), uint32_t(body.size()));
     }},
    {"time code tape",
     [](HANDLE h, int round) {
         // The tape name grows from "reel 0" to "reel 2489" in round 19, while the time and the
         // description stay the same.
         const TimeCodeBlock block =
             BlockOf({"10:00:00:00", "25", "reel " + std::to_string(round * 131), "", "take"});
         return vfwAddTimeData(h, &block);
     }},
};

class EditRoom : public ScratchTakeTest {};

TEST_F(EditRoom, TwentyRewritesKeepTheFileWithinAFewKilobytes) {
    for (const Source& source : kSources) {
        for (const Rewrite& rewrite : kRewrites) {
            const std::string what = std::string(source.name) + ", " + rewrite.name;
            ASSERT_TRUE(RunQuietly(Written(source, path_))) << what;
            const PeerAudio before = DecodeWithPeers(path_);
            // All three decoders must accept the untouched file, or the comparison after the edits
            // could match two empty results.
            ASSERT_TRUE(before.sndfile && !before.ffmpeg.empty() && !before.sox.empty()) << what;
            const std::size_t originalSize = wave_test::ReadFile(path_).size();
            {
                // All twenty edits share one handle, so each has to work on the layout the
                // previous one left. The block ends before the file is measured.
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                for (int round = 0; round < 20; ++round) {
                    ASSERT_EQ(rewrite.apply(file.get(), round), kVfwOk) << what << ", round " << round;
                }
            }
            const Bytes after = wave_test::ReadFile(path_);
            // The bound shows that room is reused. Twenty appended bext chunks of at least 602
            // bytes plus an 8-byte header would add 12200 bytes, far beyond 4096.
            EXPECT_LE(after.size(), originalSize + 4096) << what;
            EXPECT_TRUE(DecodeWithPeers(path_) == before) << what << ": a peer decodes other audio";
            EXPECT_TRUE(RunQuietly("ffprobe -v error " + Quoted(path_))) << what;
        }
    }
}

// A text that is removed or replaced leaves no byte of itself in the file,
// whichever item carried it.
TEST_F(EditRoom, ARemovedTextIsAbsentFromTheFileBytes) {
    const std::string secret = "client: ACME confidential";
    struct Case {
        const char* name;
        // The put step stores the secret and the remove step deletes or replaces it. The lambdas
        // that use the secret hold it by reference, so it must outlive the cases.
        std::function<int32_t(HANDLE)> put, remove;
    };
    // The replacements differ in length on purpose. "public" covers only 6 of the secret's 25
    // characters, so the rest must be wiped, and 300 dashes cannot fit into the old item's space.
    const Case cases[] = {
        {"INFO comment removed", [&](HANDLE h) { return SetItem(h, "ICMT", secret); },
         [](HANDLE h) { return SetItem(h, "ICMT", ""); }},
        {"INFO comment replaced", [&](HANDLE h) { return SetItem(h, "ICMT", secret); },
         [](HANDLE h) { return SetItem(h, "ICMT", "public"); }},
        {"chunk item replaced by a longer one", [&](HANDLE h) { return SetItem(h, "note", secret); },
         [](HANDLE h) { return SetItem(h, "note", std::string(300, '-')); }},
        {"time code description",
         [&](HANDLE h) {
             const TimeCodeBlock block = BlockOf({"01:00:00:00", "25", "", "", secret});
             return vfwAddTimeData(h, &block);
         },
         [](HANDLE h) {
             // Changes the start time along with the description, so the old text has to vanish
             // during a full time code update.
             const TimeCodeBlock block = BlockOf({"02:00:00:00", "25", "", "", "public"});
             return vfwAddTimeData(h, &block);
         }},
    };
    for (const Source& source : kSources) {
        for (const Case& c : cases) {
            const std::string what = std::string(source.name) + ", " + c.name;
            ASSERT_TRUE(RunQuietly(Written(source, path_))) << what;
            const PeerAudio before = DecodeWithPeers(path_);
            {
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                ASSERT_EQ(c.put(file.get()), kVfwOk) << what;
                // Another item in between, so the secret is not simply the last chunk.
                ASSERT_EQ(SetItem(file.get(), "IART", "The Band"), kVfwOk) << what;
            }
            // Confirms that the secret is stored as plain, searchable bytes. Without this, its
            // absence later would prove nothing.
            ASSERT_TRUE(Contains(wave_test::ReadFile(path_), secret)) << what;
            {
                // A fresh handle makes the removal start from what is on disk, not from anything
                // tied to the handle that wrote the secret.
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                ASSERT_EQ(c.remove(file.get()), kVfwOk) << what;
            }
            EXPECT_FALSE(Contains(wave_test::ReadFile(path_), secret)) << what;
            EXPECT_TRUE(DecodeWithPeers(path_) == before) << what;
        }
    }
}

// Byte-built files with filler in various places: where the item goes, and
// what is refused.
TEST_F(EditRoom, TakesFillerBeforeTheDataAndAppendsOnlyWhereSafe) {
    const Bytes fmt = Mono8Format();
    const Bytes data = Chunk("data", Samples(1000));
    // With a size of 0, readers may take everything after the header as audio, so an item appended
    // there could be played as sound.
    const Bytes emptyData = Chunk("data", {});
    const std::string item(100, 'n');  // 108 bytes with its header
    // Each place has its own mark: filler use keeps the file size, an append adds 108 bytes, and a
    // refusal leaves every byte alone.
    enum class Where { BeforeData, FillerAfterData, Appended, Refused };
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Bytes tail;  // bytes after the RIFF chunk
        Where where;
        int32_t result;
    };
    // A filler is used if the item fits exactly or leaves at least 8 bytes for a new filler
    // header. JUNK of 400 spans 408 bytes, leaving 300; PAD of 100 spans 108, leaving none; FLLR
    // of 104 spans 112, leaving 4, too few. The JUNK right after the header would fit exactly but
    // stays reserved for ds64.
    const Case cases[] = {
        {"JUNK with room to spare", {fmt, Chunk("JUNK", Bytes(400)), data}, {}, Where::BeforeData, kVfwOk},
        {"PAD of exactly the item", {fmt, Chunk("PAD ", Bytes(100)), data}, {}, Where::BeforeData, kVfwOk},
        {"FLLR too short for the item and a filler header",
         {fmt, Chunk("FLLR", Bytes(104)), data},
         {},
         Where::Appended,
         kVfwOk},
        {"filler only after the data",
         {fmt, data, Chunk("JUNK", Bytes(400))},
         {},
         Where::FillerAfterData,
         kVfwOk},
        {"the ds64 room right after the header",
         {Chunk("JUNK", Bytes(100)), fmt, data},
         {},
         Where::Appended,
         kVfwOk},
        {"data of size 0, no room", {fmt, emptyData}, {}, Where::Refused, kVfwNoRoom},
        {"data of size 0, room before it",
         {fmt, Chunk("JUNK", Bytes(200)), emptyData},
         {},
         Where::BeforeData,
         kVfwOk},
        {"another program's trailer, room before the data",
         {fmt, Chunk("JUNK", Bytes(200)), data},
         Bytes{'T', 'A', 'G', 1, 2, 3},
         Where::BeforeData,
         kVfwOk},
        {"another program's trailer, no room",
         {fmt, data},
         Bytes{'T', 'A', 'G', 1, 2, 3},
         Where::Refused,
         kVfwNotAtEnd},
    };
    for (const Case& c : cases) {
        Bytes original = ByteWave(c.chunks);
        // The tail is added after the RIFF chunk is built, so it lies outside the size the header
        // declares, as another program's trailer would.
        original.insert(original.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(StoreFile(path_, original)) << c.name;
        const auto decoded = DecodeWithSndfile(path_);
        EXPECT_EQ(SetItem(path_, "note", item), c.result) << c.name;
        const Bytes after = wave_test::ReadFile(path_);
        const std::size_t itemAt = HeaderOf(after, "note");
        const std::size_t dataAt = HeaderOf(after, "data");
        switch (c.where) {
            case Where::BeforeData:
                EXPECT_LT(itemAt, dataAt) << c.name;
                EXPECT_EQ(after.size(), original.size()) << c.name;
                break;
            case Where::FillerAfterData:
                EXPECT_GT(itemAt, dataAt) << c.name;
                EXPECT_EQ(after.size(), original.size()) << c.name;
                break;
            case Where::Appended:
                // Needed beside the next check, since npos is greater than any offset and a
                // missing item would pass as lying after the data.
                EXPECT_NE(itemAt, std::string::npos) << c.name;
                EXPECT_GT(itemAt, dataAt) << c.name;
                // 8 header bytes plus 100 of text; the length is even, so no pad byte is added.
                EXPECT_EQ(after.size(), original.size() + 108) << c.name;
                break;
            case Where::Refused: EXPECT_TRUE(after == original) << c.name; break;
        }
        if (c.result == kVfwOk) {
            KernelFile file(path_, GENERIC_READ);
            char buffer[128];
            // Holds the buffer's capacity going in and the item's length coming out, which is then
            // used to build the string.
            uint32_t size = sizeof buffer;
            ASSERT_EQ(vfwGetMetaData(file.get(), StoredType("note"), buffer, &size), kVfwOk) << c.name;
            EXPECT_EQ(std::string(buffer, size), item) << c.name;
        }
        // Runs for refused edits as well. With an empty tail it compares nothing and passes.
        EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(), after.end() - std::ptrdiff_t(c.tail.size())))
            << c.name << ": the trailer changed";
        EXPECT_TRUE(DecodeWithSndfile(path_) == decoded) << c.name;
    }
}

// An append that would take a RIFF file past 4 GiB is refused for its size.
TEST_F(EditRoom, AnAppendPastTheSizeLimitSaysSo) {
    // A sparse file whose data chunk reaches just short of the limit.
    const uint32_t dataSize = 0xFFFFFFFFu - 101;  // even, and 65 bytes short of the limit
    // The data header is written by hand so that it can declare almost 4 GiB without those bytes
    // existing in memory.
    Bytes head = ByteWave({Mono8Format()});
    wave_test::PutId(head, "data");
    wave_test::PutU32(head, dataSize);
    // The sum is done in size_t and narrowed at the end. It counts everything after the first 8
    // bytes: the rest of the head plus the data.
    PutRiffSize(head, uint32_t(head.size() - 8 + dataSize));
    ASSERT_TRUE(StoreFile(path_, head));
    // Extends the file to its declared length with a hole that reads as zeros, so the sizes agree
    // while little disk space is used.
    ASSERT_EQ(truncate(path_.c_str(), off_t(head.size()) + off_t(dataSize)), 0);
    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
    // The item needs 108 bytes and 65 remain. The next one needs 18 and fits, which also shows
    // that the refusal left the file writable.
    EXPECT_EQ(SetItem(file.get(), "note", std::string(100, 'n')), kVfwTooLarge);
    EXPECT_EQ(SetItem(file.get(), "note", std::string(10, 'n')), kVfwOk);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Growth of exactly 18 bytes, 8 of header and 10 of text, proves that the refused item left
    // nothing behind.
    EXPECT_EQ(uint64_t(st.st_size), head.size() + uint64_t(dataSize) + 18);
}

}  // namespace
