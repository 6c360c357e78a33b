// Time code and metadata through the DLL: what the Linux build wrote reads
// back the same under Windows, and what the DLL writes survives a close and
// an open, with the audio left as it was.
#include <windows.h>

#include <array>
#include <cstring>
#include <string>

#include "wine_support.h"

namespace wine_test {
namespace {

using Strings = std::array<std::string, 5>;

// What make_fixtures.sh has the Linux host tool write into tagged.wav.
const Strings kLinuxTimeCode = {"01:02:03:04", "25", "reel 9", "2026-12-31 23:59:58", "written on Linux"};
const std::string kLinuxNote = "linux notes, 1 2 3";

// Taking the array by reference with length 5 lets only four-character literals compile. The four
// letters are copied in memory order without the terminator, so on little-endian i386 "note"
// becomes 0x65746F6E.
uint32_t StoredType(const char (&code)[5]) {
    uint32_t type;
    std::memcpy(&type, code, 4);
    return type;
}

// Each length is bounded by its field's size, because text that fills a field to its last byte has
// no terminator to stop at.
Strings StringsOf(const wave_import::TimeCodeRecord& r) {
    const char* fields[5] = {r.string1, r.string2, r.string3, r.string4, r.string5};
    const std::size_t sizes[5] = {sizeof r.string1, sizeof r.string2, sizeof r.string3, sizeof r.string4,
                                  sizeof r.string5};
    Strings s;
    for (int i = 0; i < 5; ++i) s[i] = std::string(fields[i], strnlen(fields[i], sizes[i]));
    return s;
}

// The record starts zeroed and the copies bring no terminator, so the zeros left behind each
// string end it. Nothing here checks lengths: every string must fit its field.
wave_import::TimeCodeRecord RecordWith(const Strings& s) {
    wave_import::TimeCodeRecord r{};
    r.valid = wave_import::kRecordValid;
    char* fields[5] = {r.string1, r.string2, r.string3, r.string4, r.string5};
    for (int i = 0; i < 5; ++i) std::memcpy(fields[i], s[i].data(), s[i].size());
    return r;
}

class Edit : public WineSession {
protected:
    ScratchFolder scratch_;
};

TEST_F(Edit, ReadsWhatTheLinuxBuildWrote) {
    host_app::ImportedFile file(host(), module());
    ASSERT_EQ(file.Open(Fixture("tagged.wav")), wave_import::resOk);
    ASSERT_EQ(file.Describe(), wave_import::resOk);
    wave_import::TimeCodeRecord record{};
    ASSERT_EQ(file.GetTimeCode(record), wave_import::resOk);
    EXPECT_EQ(StringsOf(record), kLinuxTimeCode);
    std::vector<uint8_t> item;
    ASSERT_EQ(file.GetMetadata(StoredType("note"), item), wave_import::resOk);
    // Built from the whole item, so a stray terminator or padding byte stored with the note would
    // fail the comparison.
    EXPECT_EQ(std::string(item.begin(), item.end()), kLinuxNote);
}

TEST_F(Edit, WrittenItemsSurviveReopeningAndLeaveTheAudio) {
    ASSERT_TRUE(scratch_.ok());
    const std::string path = scratch_.File("take.wav");
    const std::u16string source = host_app::ToUtf16(Fixture("pcm16.wav"));
    const std::u16string target = host_app::ToUtf16(path);
    // The edits go to a copy, since other tests read the fixture too. TRUE makes the copy fail if
    // the target already exists.
    ASSERT_TRUE(CopyFileW(reinterpret_cast<const wchar_t*>(source.c_str()),
                          reinterpret_cast<const wchar_t*>(target.c_str()), TRUE));
    // The last string is 211 characters long, 200 plus 11, so a comment cut short on the way
    // shows.
    const Strings written = {"10:00:00:00", "29.97", "tape B", "2027-01-02 03:04:05",
                             std::string(200, 'n') + " on Windows"};
    // The zero at index 2 would cut the item to "hi" if it were handled as text; 0xFF and 0x80
    // show that high bytes pass unchanged.
    const std::vector<uint8_t> item = {'h', 'i', 0, 1, 2, 0xFF, 0x80, '!'};
    {
        // This object's scope ends before the file is opened again, so the checks below read
        // through a new object and not this one's state.
        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(path, /*readWrite=*/true), wave_import::resOk);
        ASSERT_EQ(file.Describe(), wave_import::resOk);
        ASSERT_EQ(file.SetTimeCode(RecordWith(written)), wave_import::resOk);
        ASSERT_EQ(file.SetMetadata(StoredType("abcd"), item), wave_import::resOk);
    }
    // Reference audio of the unedited fixture: matching it shows that the edits moved or changed
    // no sample.
    const std::optional<Reference> reference = ReadReference(Fixture("pcm16.ref.wav"));
    ASSERT_TRUE(reference.has_value());
    host_app::ImportedFile file(host(), module());
    ASSERT_EQ(file.Open(path), wave_import::resOk);
    ASSERT_EQ(file.Describe(), wave_import::resOk);
    wave_import::TimeCodeRecord record{};
    ASSERT_EQ(file.GetTimeCode(record), wave_import::resOk);
    EXPECT_EQ(StringsOf(record), written);
    std::vector<uint8_t> read;
    ASSERT_EQ(file.GetMetadata(StoredType("abcd"), read), wave_import::resOk);
    EXPECT_EQ(read, item);
    std::vector<float> audio;
    ASSERT_EQ(ImportRange(file, 0, reference->frames(), 8192, audio), wave_import::resOk);
    // Compares length and every sample exactly, with no tolerance; EXPECT_TRUE keeps a failure
    // from printing both vectors.
    EXPECT_TRUE(audio == reference->samples);
}

}  // namespace
}  // namespace wine_test
