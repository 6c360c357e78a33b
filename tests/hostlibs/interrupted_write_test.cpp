// Writes cut short: a process killed at each write of a metadata or time
// code session, a write or the undo failing, and two processes writing one
// file at once. After each: the audio as it was, every item old or new,
// other programs still read the file, and the next write succeeds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "bwf_fixtures.h"
#include "corvex/time_code.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;

// The child's exit status when fault injection ends it. It differs from the 0 and 1 the child
// returns by itself, so the parent can tell a kill from a session that completed or reported an
// error.
constexpr int kKilled = 77;

// One kind of write: the change it makes, and how to tell the item before
// from after it.
struct Edit {
    const char* name;
    std::function<int32_t(HANDLE)> apply;
    // "old", "new", or anything else for neither.
    std::function<std::string(const std::string& path)> state;
    // One chunk appended to a file without filler, nothing else written
    // before it is the item.
    bool appendsOnly = true;
};

// The size leaves out the terminating zero, so GetText gets back exactly the bytes of text. Set
// takes its code through FirstCharacterHigh and get through StoredType, so the two forms must not
// be swapped.
int32_t SetText(HANDLE h, const char* code, const std::string& text) {
    return vfwSetMetaData(h, FirstCharacterHigh(code), text.data(), uint32_t(text.size()));
}

// Opens a read handle of its own, so it sees what is in the file and not what a writer meant to
// put there. Any status but kVfwOk gives nullopt, also for a text over 256 bytes.
std::optional<std::string> GetText(const std::string& path, const char* code) {
    KernelFile file(path, GENERIC_READ);
    char buffer[256];
    // Goes in as the room in the buffer and comes back as the length of the item.
    uint32_t size = sizeof buffer;
    if (vfwGetMetaData(file.get(), StoredType(code), buffer, &size) != kVfwOk) return std::nullopt;
    return std::string(buffer, size);
}

// With neither flag set the answer is "neither", which ExpectSound accepts in no case.
std::string Which(bool isOld, bool isNew) { return isOld ? "old" : isNew ? "new" : "neither"; }

const Edit kEdits[] = {
    {"INFO title", [](HANDLE h) { return SetText(h, "INAM", "New Title"); },
     [](const std::string& p) {
         const auto title = GetText(p, "INAM");
         const auto peer = ReadWithSndfileMetadata(p);
         const bool peerOld = peer && peer->title == "Old Title";
         const bool peerNew = peer && peer->title == "New Title";
         // The artist stands throughout.
         if (GetText(p, "IART") != "The Band") return std::string("lost the artist");
         return Which(title == "Old Title" && peerOld, title == "New Title" && peerNew);
     }},
    {"time code",
     [](HANDLE h) {
         const TimeCodeBlock block = BlockOf({"10:00:00:00", "25", "", "", "new take"});
         return vfwAddTimeData(h, &block);
     },
     [](const std::string& p) {
         const TimeCodeResult r = ReadTimeCode(p);
         const auto peer = ReadWithSndfileMetadata(p);
         if (!peer) return std::string("libsndfile refuses the file");
         const bool isOld = r.strings[0] == "01:00:00:00" && peer->timeReference == 172800000;
         const bool isNew =
             r.strings[0] == "10:00:00:00" && peer->timeReference == 1728000000 && r.strings[4] == "new take";
         return Which(isOld, isNew);
     },
     false},
    {"chunk item",
     [](HANDLE h) {
         const Bytes body(33, 9);
         return vfwSetMetaData(h, FirstCharacterHigh("note"), body.data(), uint32_t(body.size()));
     },
     [](const std::string& p) {
         KernelFile file(p, GENERIC_READ);
         uint8_t buffer[64];
         uint32_t size = sizeof buffer;
         if (vfwGetMetaData(file.get(), StoredType("note"), buffer, &size) != kVfwOk)
             return std::string("gone");
         return Which(Bytes(buffer, buffer + size) == Bytes{1, 2, 3},
                      Bytes(buffer, buffer + size) == Bytes(33, 9));
     }},
};

// SetUp builds one file with all the old items and keeps its bytes. Each round of a test stores
// these bytes at path_ again, damages or interrupts that copy, and hands it to ExpectSound, which
// itself writes to the file.
class InterruptedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("take.wav");
        const std::string made = dir_.File("made.wav");
        ASSERT_TRUE(
            RunQuietly("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.3:r=48000' -c:a pcm_s16le "
                       "-write_bext 1 -metadata time_reference=172800000 -metadata title='Old Title' "
                       "-metadata artist='The Band' " +
                       Quoted(made)));
        {
            // The block closes the handle before the finished file is read back as bytes.
            KernelFile file(made, GENERIC_READ | GENERIC_WRITE);
            const Bytes note = {1, 2, 3};
            ASSERT_EQ(vfwSetMetaData(file.get(), FirstCharacterHigh("note"), note.data(), 3), kVfwOk);
        }
        // Taken after the note is set, so each restored copy holds the old state of all three
        // edits.
        original_ = wave_test::ReadFile(made);
        decoded_ = DecodeWithSndfile(made);
        // Later comparisons are between optionals. Without this check, a file that libsndfile
        // could not decode would compare equal to an equally empty reference.
        ASSERT_TRUE(decoded_);
        win32_fault::Reset();
    }
    // Runs after a failed assertion too, so a fault that a test left armed does not reach the next
    // one.
    void TearDown() override { win32_fault::Reset(); }

    // The file as an interrupted write must leave it, and a write after it
    // that completes.
    void ExpectSound(const Edit& edit, const std::string& when, bool mayBeNew) {
        // A file that can't be decoded gives an empty optional, which differs from decoded_ and
        // fails here as well.
        EXPECT_TRUE(DecodeWithSndfile(path_) == decoded_)
            << edit.name << ", " << when << ": the audio changed";
        EXPECT_TRUE(RunQuietly("ffprobe -v error " + Quoted(path_))) << edit.name << ", " << when;
        EXPECT_TRUE(RunQuietly("sox " + Quoted(path_) + " -n")) << edit.name << ", " << when;
        const std::string state = edit.state(path_);
        // "new" passes where the caller allows it, because the interruption may come after the
        // item is already in place.
        EXPECT_TRUE(state == "old" || (mayBeNew && state == "new"))
            << edit.name << ", " << when << ": " << state;
        {
            // Applies the same edit again through a fresh handle with no fault armed. It must
            // succeed from the old and from the new state, so leftovers of the interrupted write
            // may not block it.
            KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
            EXPECT_EQ(edit.apply(file.get()), kVfwOk) << edit.name << ", " << when << ": the file is locked";
        }
        EXPECT_EQ(edit.state(path_), "new") << edit.name << ", " << when;
        const Bytes after = wave_test::ReadFile(path_);
        // The RIFF size field at offset 4 leaves out its own four bytes and the four of the
        // identifier. A file of 1000 bytes must therefore hold 992 there; a smaller value means
        // that bytes lie behind the chunk.
        EXPECT_EQ(GetU32(after, 4) + 8u, after.size())
            << edit.name << ", " << when << ": bytes after the RIFF chunk";
    }

    ScratchDir dir_;
    std::string path_;
    Bytes original_;
    std::optional<Decoded> decoded_;
};

// The process ends at the nth write of the session, for every n until the
// session completes.
TEST_F(InterruptedWrite, AKillAtAnyWriteLeavesTheItemOldOrNew) {
    for (const Edit& edit : kEdits) {
        bool completed = false;
        // If a session makes five writes, rounds 1 to 5 are killed and round 6 completes and ends
        // the loop. The bound of 40 stops a session that would not complete, and the check after
        // the loop then fails.
        for (uint32_t nth = 1; !completed && nth < 40; ++nth) {
            // Each round starts from the original bytes, since ExpectSound left the edited file
            // behind.
            ASSERT_TRUE(StoreFile(path_, original_));
            // The kill ends a whole process, so it happens in a child. The armed fault lives in
            // the child's memory, and the parent's later writes run without it.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                win32_fault::ExitAtNthCall(win32_fault::Call::WriteFile, nth, kKilled);
                // _exit skips destructors and exit handlers, so the child does not tear down its
                // copy of the test fixture or of the test framework.
                _exit(edit.apply(file.get()) == kVfwOk ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // A child that died from a signal has crashed, which is not the kill being tested.
            ASSERT_TRUE(WIFEXITED(status));
            completed = WEXITSTATUS(status) == 0;
            if (!completed) {
                // Any other status means that the write returned an error before the nth call was
                // reached.
                ASSERT_EQ(WEXITSTATUS(status), kKilled)
                    << edit.name << ", write " << nth << " failed instead";
            }
            // The completed round is checked as well, so the last pass covers an edit on top of a
            // finished edit.
            ExpectSound(edit, "killed at write " + std::to_string(nth), true);
        }
        EXPECT_TRUE(completed) << edit.name;
    }
}

// A write that fails is undone: the file is as it was, byte for byte, unless
// the failure came after the item was in place. When the undo fails too,
// the next write still recovers.
TEST_F(InterruptedWrite, AFailedWriteIsUndoneOrRecoveredFrom) {
    for (const Edit& edit : kEdits) {
        for (const bool undoFails : {false, true}) {
            bool completed = false;
            for (uint32_t nth = 1; !completed && nth < 40; ++nth) {
                const std::string when =
                    "write " + std::to_string(nth) + (undoFails ? " and the undo" : "") + " failing";
                ASSERT_TRUE(StoreFile(path_, original_));
                int32_t result;
                {
                    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                    win32_fault::FailNthCall(win32_fault::Call::WriteFile, nth, ERROR_DISK_FULL);
                    if (undoFails)
                        win32_fault::FailNthCall(win32_fault::Call::SetEndOfFile, 1, ERROR_WRITE_FAULT);
                    result = edit.apply(file.get());
                    completed = win32_fault::CallCount(win32_fault::Call::WriteFile) < nth;
                    win32_fault::Reset();
                }
                // The result is true: a failure only before the change is in.
                EXPECT_EQ(result == kVfwOk, edit.state(path_) == "new") << edit.name << ", " << when;
                if (completed) {
                    EXPECT_EQ(result, kVfwOk) << edit.name << ", " << when;
                }
                // An append that fails is cut off again.
                if (result != kVfwOk && edit.appendsOnly && !undoFails) {
                    EXPECT_TRUE(wave_test::ReadFile(path_) == original_)
                        << edit.name << ", " << when << ": not undone";
                }
                ExpectSound(edit, when, true);
            }
            EXPECT_TRUE(completed) << edit.name;
        }
    }
}

// Tails that an interrupted append leaves are cut off; bytes after the RIFF
// chunk that are not one are left, and the write refused.
TEST_F(InterruptedWrite, RecoversOnlyFromTailsItsOwnAppendLeaves) {
    struct Case {
        const char* name;
        Bytes tail;
        // True where the next write must remove the tail and succeed, false where it must refuse
        // and leave every byte.
        bool recovered;
    };
    // A recoverable tail is a beginning of one "JUNK" chunk that reaches no further than that
    // chunk's end. The whole filler has size 3 and takes 8 + 3 + 1 pad = 12 bytes, all there are.
    // In "a filler and more" the chunk ends after 10 of 12 bytes, so the rest has another origin.
    const Case cases[] = {
        {"part of a filler header", {'J', 'U'}, true},
        {"a filler header", {'J', 'U', 'N', 'K', 40, 0, 0, 0}, true},
        {"a filler cut short", {'J', 'U', 'N', 'K', 40, 0, 0, 0, 1, 2, 3}, true},
        {"a whole filler", {'J', 'U', 'N', 'K', 3, 0, 0, 0, 1, 2, 3, 0}, true},
        {"a filler and more", {'J', 'U', 'N', 'K', 2, 0, 0, 0, 1, 2, 3, 4}, false},
        {"zeros", {0, 0, 0}, false},
        {"an ID3 tag", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 'T', 'I', 'T', '2'}, false},
        {"another tool's chunk", {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}, false},
    };
    for (const Case& c : cases) {
        Bytes damaged = original_;
        // The RIFF size is left as it was, which puts the tail outside the RIFF chunk.
        damaged.insert(damaged.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(StoreFile(path_, damaged));
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        // Reading works with the tail still there; it is the write that decides between cutting
        // and refusing.
        EXPECT_EQ(GetText(path_, "INAM"), "Old Title") << c.name;
        const int32_t result = SetText(file.get(), "INAM", "New Title");
        EXPECT_EQ(result, c.recovered ? kVfwOk : kVfwNotAtEnd) << c.name;
        if (!c.recovered) {
            EXPECT_TRUE(wave_test::ReadFile(path_) == damaged) << c.name;
        } else {
            EXPECT_EQ(GetText(path_, "INAM"), "New Title") << c.name;
            const Bytes after = wave_test::ReadFile(path_);
            // The size field accounts for the whole file again, so nothing of the tail remains
            // behind the RIFF chunk.
            EXPECT_EQ(GetU32(after, 4) + 8u, after.size()) << c.name;
        }
    }
}

// Two processes set items of one file at once, many rounds each: every
// item is there at the end, as no write appended on a layout the other
// had already changed.
TEST_F(InterruptedWrite, TwoWritersAtOnceLoseNothing) {
    ASSERT_TRUE(StoreFile(path_, original_));
    constexpr int kRounds = 40;
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
        // Both children are started before either is waited for, so that their rounds overlap.
        children[writer] = fork();
        ASSERT_GE(children[writer], 0);
        if (children[writer] == 0) {
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                // Opened anew in each round, so the two processes' opens and closes interleave
                // along with their writes.
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                const std::string text = "w" + std::to_string(writer) + " r" + std::to_string(round);
                const char* code = writer == 0 ? "ICMT" : "IGNR";
                // The third letter separates the writers and the fourth turns with the round:
                // writer 0 uses "noaa" in round 0, "noab" in round 1 and "noaa" again in round 26.
                // Later rounds thus replace chunks as well as add them.
                const char id[5] = {'n', 'o', char('a' + writer), char('a' + round % 26), 0};
                failures += SetText(file.get(), code, text) != kVfwOk;
                failures += vfwSetMetaData(file.get(), FirstCharacterHigh(id), text.data(),
                                           uint32_t(text.size())) != kVfwOk;
                // One writer alone sets the time code, so its final value is known.
                if (writer == 1) {
                    // The frame runs from 10 to 19, which keeps two digits and stays below the
                    // rate of 25.
                    const TimeCodeBlock block =
                        BlockOf({"01:00:00:" + std::to_string(10 + round % 10), "25", "", "", ""});
                    failures += vfwAddTimeData(file.get(), &block) != kVfwOk;
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Both writers must have ended before the file is examined.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    EXPECT_EQ(GetText(path_, "ICMT"), "w0 r" + std::to_string(kRounds - 1));
    EXPECT_EQ(GetText(path_, "IGNR"), "w1 r" + std::to_string(kRounds - 1));
    // No writer sets the title, so it must have survived all the rewriting around it.
    EXPECT_EQ(GetText(path_, "INAM"), "Old Title");
    for (int writer = 0; writer < 2; ++writer) {
        // The last 26 rounds, 14 to 39, use each fourth letter once, so they hold the final text
        // of every identifier. Round 26 overwrote "noaa" from round 0, for example, and "w0 r26"
        // is expected there.
        for (int round = kRounds - 26; round < kRounds; ++round) {
            const char id[5] = {'n', 'o', char('a' + writer), char('a' + round % 26), 0};
            EXPECT_EQ(GetText(path_, id), "w" + std::to_string(writer) + " r" + std::to_string(round)) << id;
        }
    }
    // The last round is 39, and 10 + 39 % 10 gives "01:00:00:19".
    EXPECT_EQ(ReadTimeCode(path_).strings[0], "01:00:00:" + std::to_string(10 + (kRounds - 1) % 10));
    EXPECT_TRUE(DecodeWithSndfile(path_) == decoded_);
    EXPECT_TRUE(RunQuietly("ffprobe -v error " + Quoted(path_)));
}

}  // namespace
