// Time code through the module on files written by sox and ffmpeg: what the
// library stores, what comes back, and that the audio is left alone.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "corvex/time_code.h"
#include "edit_audio_readers.h"
#include "edit_session.h"
#include "edit_test_files.h"
#include "win32/fault_injection.h"
#include "win32/kernel.h"

namespace wave_test {
namespace {

using namespace wave_import;

using Strings = std::array<std::string, 5>;

// Sends time code through selSetTimeCode and selGetTimeCode on real WAV files, then compares the
// five strings with what was sent, with what the library reads from the file itself, and with what
// ffprobe and libsndfile report. RecordWith and StringsOf convert between a record's fixed-size
// fields and a set of strings, so that a test can compare all five at once. A test that expects a
// store to succeed must open the file with readWrite. The fixture writes a new source file for
// each test, and the audio in it must survive whatever is stored.
char* Field(TimeCodeRecord& r, int i) {
    char* fields[5] = {r.string1, r.string2, r.string3, r.string4, r.string5};
    return fields[i];
}
// The order must match the arrays in Field and StringsOf, because one index picks both the field
// and its size.
constexpr std::size_t kFieldSize[5] = {sizeof TimeCodeRecord::string1, sizeof TimeCodeRecord::string2,
                                       sizeof TimeCodeRecord::string3, sizeof TimeCodeRecord::string4,
                                       sizeof TimeCodeRecord::string5};

// Fills a field with text, with its NUL only when there is room for it.
void Put(TimeCodeRecord& r, int i, const std::string& text) {
    // Zeroing first supplies the NUL: a text one character shorter than the field leaves one zero
    // byte, while a text that fills the field leaves none.
    std::memset(Field(r, i), 0, kFieldSize[i]);
    std::memcpy(Field(r, i), text.data(), std::min(text.size(), kFieldSize[i]));
}

TimeCodeRecord RecordWith(const Strings& strings) {
    TimeCodeRecord r{};
    // Without this mark the module refuses the record with resBadRequest.
    r.valid = kRecordValid;
    for (int i = 0; i < 5; ++i) Put(r, i, strings[i]);
    return r;
}

Strings StringsOf(const TimeCodeRecord& r) {
    Strings s;
    const char* fields[5] = {r.string1, r.string2, r.string3, r.string4, r.string5};
    // Bounded by the field's size, since a full field has no NUL to stop at.
    for (int i = 0; i < 5; ++i) s[i] = std::string(fields[i], strnlen(fields[i], kFieldSize[i]));
    return s;
}

// What the library holds for the file, read on a handle of the test's own
// that shares the module's write access.
Strings StoredTimeCode(const std::string& path) {
    const std::u16string path16 = host_app::ToUtf16(path);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path16.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // Zeroed, so a string the library leaves alone reads as empty. The sizes hold the longest
    // stored texts (17, 17, 39, 39 and 255 characters) and their NUL.
    char s1[20] = {}, s2[20] = {}, s3[40] = {}, s4[40] = {}, s5[256] = {};
    int32_t n[4];
    // The four numbers returned along with the strings are not compared.
    vfwGetTimeCode(h, s1, &n[0], &n[1], s2, &n[2], &n[3], s3, s4, s5);
    CloseHandle(h);
    return {std::string(s1, strnlen(s1, 20)), std::string(s2, strnlen(s2, 20)),
            std::string(s3, strnlen(s3, 40)), std::string(s4, strnlen(s4, 40)),
            std::string(s5, strnlen(s5, 256))};
}

class EditTimeCode : public EditSession {
protected:
    void SetUp() override {
        // A fatal assertion in the base SetUp only leaves that function, so it has to be checked
        // here before dir_ is used.
        ASSERT_NO_FATAL_FAILURE(EditSession::SetUp());
        path_ = dir_.File("take.wav");
        ASSERT_TRUE(
            wave_test::RunQuietly("sox -R -n -r 48000 -c 2 -b 24 " + Quoted(path_) + " synth 1 whitenoise"));
    }

    // Takes the record by value because the selector needs the address of a modifiable one, and
    // callers pass temporaries from RecordWith.
    int32_t Set(host_app::ImportedFile& file, TimeCodeRecord record) {
        return Call(selSetTimeCode, file.Reader(), &record);
    }

    std::string path_;
};

TEST_F(EditTimeCode, RoundTripsAndLeavesTheAudioAlone) {
    // Taken before the module opens the file for writing, so the later comparison is against audio
    // it has not touched.
    const std::optional<AudioSnapshot> snapshot = SnapshotAudio(path_, dir_.File("before.raw"));
    ASSERT_TRUE(snapshot);
    const SndAudio& before = snapshot->sndfile;
    // Each string is within its limit, so nothing may be cut. The last has 200 + 6 = 206
    // characters where 255 are kept.
    const Strings written = {"01:02:03:04", "10:00:00:00", "48000", "take 7, scene 12",
                             std::string(200, 'n') + " notes"};
    {
        // The block destroys the file object before the file is opened again below.
        int32_t described = 0;
        auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
        ASSERT_EQ(described, resOk);
        ASSERT_EQ(Set(*file, RecordWith(written)), resOk);
        TimeCodeRecord read{};
        ASSERT_EQ(Call(selGetTimeCode, file->Reader(), &read), resOk);
        EXPECT_EQ(StringsOf(read), written);
    }
    // Closed and opened again, read only.
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described);
    ASSERT_EQ(described, resOk);
    TimeCodeRecord read{};
    ASSERT_EQ(Call(selGetTimeCode, file->Reader(), &read), resOk);
    EXPECT_EQ(StringsOf(read), written);

    EXPECT_TRUE(AudioLeftAlone(path_, *snapshot, dir_.File("after.raw")));

    // And the module still reads every frame as libsndfile does.
    std::vector<std::vector<float>> audio;
    ASSERT_EQ(file->Import(0, uint32_t(before.frames), audio), resOk);
    ASSERT_EQ(audio.size(), 2u);
    for (int64_t i = 0; i < before.frames; i += 997) {
        // Import gives one vector per channel while libsndfile interleaves them, so frame i of the
        // second channel is sample 2 * i + 1. Exact equality holds because a 24-bit sample fits a
        // float without rounding.
        EXPECT_EQ(double(audio[1][i]), before.samples[2 * i + 1]) << "frame " << i;
    }
}

TEST_F(EditTimeCode, EachStringIsCutToItsLongestText) {
    struct Case {
        int field;
        std::size_t length;  // characters in the record; a full field has no NUL
        std::size_t stored;
    };
    // Most limits are tried at the longest text kept and one character beyond: 17 characters stay
    // 17, and 18 become 17. The 300 characters are first cut by Put to the size of the field.
    const Case cases[] = {{0, 17, 17}, {0, 18, 17}, {1, 18, 17},   {2, 39, 39},
                          {2, 40, 39}, {3, 40, 39}, {4, 255, 255}, {4, 300, 255}};
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
    ASSERT_EQ(described, resOk);
    for (const Case& c : cases) {
        Strings strings = {"a", "b", "c", "d", "e"};
        std::string text;
        // Running letters rather than one repeated letter, so a text that is shifted as well as
        // cut does not match.
        for (std::size_t i = 0; i < c.length; ++i) text += char('A' + i % 26);
        strings[c.field] = text;
        ASSERT_EQ(Set(*file, RecordWith(strings)), resOk);
        Strings expected = strings;
        // Only the long field may change; the other four must come back whole, which shows that
        // the long text did not spill into them.
        expected[c.field] = text.substr(0, c.stored);
        EXPECT_EQ(StoredTimeCode(path_), expected) << "field " << c.field + 1 << ", " << c.length;
    }
}

TEST_F(EditTimeCode, GetFillsOnlyTheStringsAndEmptiesMissingOnes) {
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described);
    ASSERT_EQ(described, resOk);
    TimeCodeRecord record;
    // A fill that is neither zero nor a NUL makes each byte the selector writes visible.
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(Call(selGetTimeCode, file->Reader(), &record), resOk);
    EXPECT_EQ(StringsOf(record), (Strings{"", "", "", "", ""}));
    // The bytes the host keeps between the strings are not written.
    TimeCodeRecord untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    // Get does not set the valid mark either, so a caller has to go by the result.
    EXPECT_EQ(record.valid, untouched.valid);
    EXPECT_EQ(std::memcmp(record.hostOwned0, untouched.hostOwned0, sizeof record.hostOwned0), 0);
    EXPECT_EQ(std::memcmp(record.hostOwned1, untouched.hostOwned1, sizeof record.hostOwned1), 0);
    EXPECT_EQ(std::memcmp(record.hostOwned2, untouched.hostOwned2, sizeof record.hostOwned2), 0);
    // An empty string is written as its NUL alone; the rest of the field keeps the fill.
    EXPECT_EQ(std::memcmp(record.string1 + 1, untouched.string1 + 1, sizeof record.string1 - 1), 0);
}

TEST_F(EditTimeCode, RefusalsTouchNeitherFileNorRecord) {
    const Bytes original = ReadFile(path_);
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
    ASSERT_EQ(described, resOk);

    TimeCodeRecord zero = RecordWith({"01:00:00:00", "", "", "", ""});
    // The strings are good, so the refusal can only come from the mark.
    zero.valid = 0;
    EXPECT_EQ(Call(selSetTimeCode, file->Reader(), &zero), resBadRequest);

    const TimeCodeRecord set = RecordWith({"01:00:00:00", "", "", "", ""});
    // Both a null reader and the kNoReader value must count as no reader.
    for (void* noReader : {static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t(kNoReader))}) {
        TimeCodeRecord record;
        std::memset(&record, 0x5A, sizeof record);
        const TimeCodeRecord before = record;
        EXPECT_EQ(Call(selGetTimeCode, noReader, &record), resFileUnreadable);
        // Not even empty strings are written, unlike for a readable file without time code.
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        TimeCodeRecord copy = set;
        EXPECT_EQ(Call(selSetTimeCode, noReader, &copy), resFileUnreadable);
    }
    // Closed first, so the bytes compared are those left after the module has let go of the file.
    file.reset();
    EXPECT_TRUE(ReadFile(path_) == original);
}

// A file the library cannot read is not reported as one without time code.
TEST_F(EditTimeCode, UnreadableFileLeavesTheRecord) {
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
    ASSERT_EQ(described, resOk);
    // Gives the file a time code, so an answer of "none" would be plainly wrong.
    ASSERT_EQ(Set(*file, RecordWith({"01:00:00:00", "", "", "", ""})), resOk);
    TimeCodeRecord record;
    std::memset(&record, 0x5A, sizeof record);
    const TimeCodeRecord before = record;
    // Armed only after the open and the store, so the read that fails is one made by the Get
    // below.
    win32_fault::FailNthCall(win32_fault::Call::ReadFile, 1, ERROR_READ_FAULT);
    EXPECT_EQ(Call(selGetTimeCode, file->Reader(), &record), resFileUnreadable);
    // The fixture has no TearDown of its own to clear the fault. The check above is an EXPECT so
    // that this line is reached even when it fails.
    win32_fault::Reset();
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

// A store the library refuses is not reported as done.
TEST_F(EditTimeCode, ReadOnlyFileReportsTheFailedStore) {
    const Bytes original = ReadFile(path_);
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described, /*readWrite=*/false);
    ASSERT_EQ(described, resOk);
    // The reader itself is valid here, hence resIoFailed and not the resFileUnreadable given for a
    // missing reader.
    EXPECT_EQ(Set(*file, RecordWith({"01:00:00:00", "", "", "", ""})), resIoFailed);
    file.reset();
    EXPECT_TRUE(ReadFile(path_) == original);
}

// A Broadcast WAVE file as ffmpeg writes it: its time code through the
// selectors, and a new one that ffprobe and libsndfile then read.
TEST_F(EditTimeCode, ABroadcastWaveShowsItsTimeCodeAndTakesANewOne) {
    ASSERT_TRUE(wave_test::RunQuietly(
        "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.5:r=48000' -ac 2 -c:a pcm_s24le "
        "-write_bext 1 -metadata description='take one' -metadata time_reference=172800000 " +
        Quoted(path_)));
    const auto before = ReadWithSndfile(path_);
    ASSERT_TRUE(before);
    {
        int32_t described = 0;
        auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
        ASSERT_EQ(described, resOk);
        TimeCodeRecord read{};
        ASSERT_EQ(Call(selGetTimeCode, file->Reader(), &read), resOk);
        // 172800000 samples at 48000 Hz are 3600 seconds, thus one hour. The second string is
        // expected to be 25 although the command names no frame rate.
        EXPECT_EQ(StringsOf(read), (Strings{"01:00:00:00", "25", "", "", "take one"}));
        // The semicolon before the frames is the usual mark of drop-frame time code and goes with
        // the DF rate.
        ASSERT_EQ(Set(*file, RecordWith({"10:00:00;00", "29.97 DF", "A001", "", "take two"})), resOk);
        ASSERT_EQ(Call(selGetTimeCode, file->Reader(), &read), resOk);
        EXPECT_EQ(StringsOf(read), (Strings{"10:00:00;00", "29.97 DF", "A001", "", "take two"}));
        // The module still reads every frame as libsndfile does.
        std::vector<std::vector<float>> audio;
        ASSERT_EQ(file->Import(0, uint32_t(before->frames), audio), resOk);
        for (int64_t i = 0; i < before->frames; i += 331) {
            EXPECT_EQ(double(audio[0][i]), before->samples[2 * i]) << "frame " << i;
        }
    }
    // 10 hours of 29.97 drop-frame labels: frame 1078920, sample 1727998272 at 48 kHz.
    EXPECT_EQ(FfprobeTag(path_, "time_reference", dir_.File("probe.txt")), "1727998272");
    // The first text came from the file's description, but the new one is looked for under
    // ffprobe's comment tag.
    EXPECT_EQ(FfprobeTag(path_, "comment", dir_.File("probe.txt")), "take two");
    // Ten hours have 1080000 labels at 30 a second, less 108 dropped per hour, which gives the
    // 1078920 frames. Each lasts 48000 * 1001 / 30000 = 1601.6 samples.
    EXPECT_EQ(SndfileTimeReference(path_), 1727998272u);
    const auto after = ReadWithSndfile(path_);
    ASSERT_TRUE(after);
    // Compares every sample, where the loop above looks only at one frame in 331.
    EXPECT_TRUE(after->samples == before->samples);
    EXPECT_TRUE(wave_test::RunQuietly("sox " + Quoted(path_) + " -n"));
}

}  // namespace
}  // namespace wave_test
