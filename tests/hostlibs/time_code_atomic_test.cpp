// A time code write changes up to three chunks (bext, iXML and the stored
// strings). Killed at any of its writes, or failing at any of them, it
// leaves the five strings all old or all new, never a mix, and its result
// says which.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bwf_fixtures.h"
#include "corvex/time_code.h"
#include "riff_fixtures.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;

// Exit status of a child stopped by the injected kill. It differs from the child's own 0 and 1, so
// the parent can tell a kill from a finished write (0) and from a write that returned an error
// (1).
constexpr int kKilled = 77;

// Every field differs, the rate and its drop-frame form included.
const Strings kOld = {"01:00:00:00", "25", "TAPE-OLD", "2020-01-01 10:00:00", "old description"};
const Strings kNew = {"10:20:30;12", "29.97 DF", "TAPE-NEW", "2021-02-02 11:11:11", "new description"};

// Reads the strings back and names what the file holds. Strings that match neither set come back
// in brackets, as in [01:00:00:00][29.97 DF] and so on, so the test's message shows which of them
// changed.
std::string StateOf(const std::string& path) {
    const TimeCodeResult r = ReadTimeCode(path);
    if (r.status != kVfwOk) return "unreadable";
    if (r.strings == kOld) return "old";
    if (r.strings == kNew) return "new";
    std::string mix;
    for (const std::string& s : r.strings) mix += "[" + s + "]";
    return mix;
}

struct Source {
    const char* name;
    Bytes (*make)();
};

const Source kSources[] = {
    {"bext and iXML",
     [] {
         // 172800000 samples at 48000 a second are 3600 seconds, the same one hour that kOld gives
         // as 01:00:00:00.
         return ByteWave({Mono16Format(48000), Chunk("bext", BextAt(172800000, "recorded")),
                          Chunk("iXML", IxmlBody("25/1", "NDF", "TAPE-0", uint64_t(172800000))),
                          Chunk("data", Pcm16(4800))});
     }},
    {"bext alone",
     [] {
         return ByteWave({Mono16Format(48000), Chunk("bext", BextAt(0)), Chunk("data", Pcm16(4800))});
     }},
    {"neither",
     [] {
         return ByteWave({Mono16Format(48000), Chunk("data", Pcm16(4800))});
     }},
};

// Faults are tried on path_, while made.wav keeps the prepared file for comparison. Prepared must
// therefore run before ExpectRecovers or any other read of made.wav.
class TimeCodeAtomic : public ScratchTakeTest {
protected:
    void SetUp() override {
        ScratchTakeTest::SetUp();
        win32_fault::Reset();
    }
    void TearDown() override { win32_fault::Reset(); }

    // The source with the old strings written, as the starting file.
    Bytes Prepared(const Source& source) {
        const std::string made = dir_.File("made.wav");
        EXPECT_TRUE(StoreFile(made, source.make()));
        EXPECT_EQ(WriteTimeCode(made, kOld), kVfwOk) << source.name;
        EXPECT_EQ(StateOf(made), "old") << source.name;
        return wave_test::ReadFile(made);
    }

    // Checks that the file is still usable after a fault. Decoded audio is compared rather than
    // file bytes, because the metadata chunks may differ. It ends by writing kNew, so the state
    // the fault left must be checked before this call.
    void ExpectRecovers(const std::string& what) {
        EXPECT_TRUE(DecodeWithSndfile(path_) == DecodeWithSndfile(dir_.File("made.wav"))) << what;
        EXPECT_EQ(WriteTimeCode(path_, kNew), kVfwOk) << what << ": the next write fails";
        EXPECT_EQ(StateOf(path_), "new") << what;
    }
};

TEST_F(TimeCodeAtomic, AKillAtAnyWriteLeavesAllFiveOldOrAllNew) {
    for (const Source& source : kSources) {
        const Bytes original = Prepared(source);
        bool completed = false;
        // Each pass faults one write later, until nth is past the last write and the call
        // completes. If a call made 5 writes, passes 1 to 5 would be killed and pass 6 would
        // finish. The limit of 40 stops a call that never finishes, which the check after the loop
        // then reports.
        for (uint32_t nth = 1; !completed && nth < 40; ++nth) {
            const std::string what = std::string(source.name) + ", killed at write " + std::to_string(nth);
            ASSERT_TRUE(StoreFile(path_, original));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                const TimeCodeBlock block = BlockOf(kNew);
                // Armed in the child and after the file is open, just before the call under test,
                // so the kill lands inside vfwAddTimeData.
                win32_fault::ExitAtNthCall(win32_fault::Call::WriteFile, nth, kKilled);
                // _exit ends the child without running destructors or the test framework's exit
                // code, which belong to the parent.
                _exit(vfwAddTimeData(file.get(), &block) == kVfwOk ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << what;
            completed = WEXITSTATUS(status) == 0;
            if (!completed) ASSERT_EQ(WEXITSTATUS(status), kKilled) << what << ": failed instead";
            const std::string state = StateOf(path_);
            EXPECT_TRUE(state == "old" || state == "new") << what << ": " << state;
            if (completed) EXPECT_EQ(state, "new") << what;
            ExpectRecovers(what);
        }
        EXPECT_TRUE(completed) << source.name;
    }
}

// A failure at any write: the strings read old with a failed result, or
// new with success; libsndfile's time reference agrees with them.
TEST_F(TimeCodeAtomic, AFailureAtAnyWriteIsReportedTruly) {
    for (const Source& source : kSources) {
        const Bytes original = Prepared(source);
        const auto oldPeer = ReadWithSndfileMetadata(dir_.File("made.wav"));
        bool completed = false;
        for (uint32_t nth = 1; !completed && nth < 40; ++nth) {
            const std::string what = std::string(source.name) + ", write " + std::to_string(nth) + " failing";
            ASSERT_TRUE(StoreFile(path_, original));
            int32_t result;
            {
                KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
                const TimeCodeBlock block = BlockOf(kNew);
                win32_fault::FailNthCall(win32_fault::Call::WriteFile, nth, ERROR_DISK_FULL);
                result = vfwAddTimeData(file.get(), &block);
                // Fewer calls than nth means the failure was never reached. The result can't tell
                // this, since a call may succeed although one of its writes failed. The count is
                // taken before Reset.
                completed = win32_fault::CallCount(win32_fault::Call::WriteFile) < nth;
                win32_fault::Reset();
            }
            EXPECT_EQ(StateOf(path_), result == kVfwOk ? "new" : "old") << what << ", result " << result;
            // An old result must also hold for another reader: the time reference libsndfile sees
            // has to be the one from made.wav. Sources for which it returned no metadata there
            // skip this check.
            if (result != kVfwOk && oldPeer) {
                const auto peer = ReadWithSndfileMetadata(path_);
                ASSERT_TRUE(peer) << what;
                EXPECT_EQ(peer->timeReference, oldPeer->timeReference) << what << ": the bext stayed new";
            }
            ExpectRecovers(what);
        }
        EXPECT_TRUE(completed) << source.name;
    }
}

// Named strings are read and written under one hold: the others stay as
// they are at the write, not as they were read before it.
TEST_F(TimeCodeAtomic, AnUpdateKeepsTheStringsItDoesNotName) {
    for (const Source& source : kSources) {
        ASSERT_TRUE(StoreFile(path_, Prepared(source)));
        KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
        const TimeCodeBlock tape = BlockOf({"", "", "TAPE-9", "", ""});
        // Bit n of the mask names string n, counted from 0, so 1u << 2 is the tape name and 1u <<
        // 4 the description. The other fields of each block are empty, so copying a whole block
        // would blank strings that must stay.
        ASSERT_EQ(vfwUpdateTimeData(file.get(), &tape, 1u << 2), kVfwOk) << source.name;
        const TimeCodeBlock description = BlockOf({"", "", "", "", "changed"});
        ASSERT_EQ(vfwUpdateTimeData(file.get(), &description, 1u << 4), kVfwOk) << source.name;
        Strings expected = kOld;
        expected[2] = "TAPE-9";
        expected[4] = "changed";
        EXPECT_EQ(ReadTimeCode(file.get()).strings, expected) << source.name;
        // Bit 5 is past the last string, index 4, and is refused.
        EXPECT_EQ(vfwUpdateTimeData(file.get(), &tape, 1u << 5), kVfwBadArgument) << source.name;
    }
}

}  // namespace
