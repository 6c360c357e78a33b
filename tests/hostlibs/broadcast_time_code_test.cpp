// Time code read from and written to the chunks other programs keep it in:
// the bext time reference at the file's sample rate, iXML's rate, tape and
// timestamp; checked against hand-worked labels and against what ffprobe
// and libsndfile read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bwf_fixtures.h"
#include "corvex/broadcast_wave.h"
#include "corvex/time_code.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;

constexpr uint32_t kRate = 48000;

class BroadcastTimeCode : public ScratchTakeTest {};

// Samples since midnight to the label of the frame they fall in. The
// drop-frame rows sit at the minute boundaries, where 29.97 DF skips frame
// numbers 00 and 01 (59.94 DF: 00 to 03) except at every tenth minute, so
// minute 0 holds 1800 frames and minutes 1 to 9 hold 1798 each; the
// time references are the first sample of each frame at 48 kHz (frame n
// starts at ceil(n * 48000 * 1001 / 30000)) or one sample before it.
TEST_F(BroadcastTimeCode, GetLabelsTheFrameTheTimeReferenceFallsIn) {
    struct Case {
        uint64_t timeReference;
        const char* ixmlRate;  // empty: no iXML
        const char* ixmlFlag;
        const char* label;
        const char* rate;
    };
    const Case cases[] = {
        {0, "25/1", "NDF", "00:00:00:00", "25"},
        {1728000000, "25/1", "NDF", "10:00:00:00", "25"},
        {1728000000 + 1919, "25/1", "NDF", "10:00:00:00", "25"},  // last sample of the frame
        {1728000000 + 1920, "25/1", "NDF", "10:00:00:01", "25"},
        {172800000, "24/1", "NDF", "01:00:00:00", "24"},
        {172800000, "24000/1001", "NDF", "00:59:56:09", "23.976"},  // one real hour is 86313.7 frames
        {2881279, "30000/1001", "DF", "00:00:59;29", "29.97 DF"},   // frame 1799
        {2882879, "30000/1001", "DF", "00:00:59;29", "29.97 DF"},
        {2882880, "30000/1001", "DF", "00:01:00;02", "29.97 DF"},   // frame 1800
        {5762557, "30000/1001", "DF", "00:02:00;02", "29.97 DF"},   // frame 3598
        {28798370, "30000/1001", "DF", "00:09:59;29", "29.97 DF"},  // frame 17981
        {28799972, "30000/1001", "DF", "00:10:00;00", "29.97 DF"},  // frame 17982: no drop
        {2882880, "30000/1001", "NDF", "00:01:00:00", "29.97"},
        {2879677, "60000/1001", "DF", "00:00:59;56", "59.94 DF"},  // frame 3596
        {2882880, "60000/1001", "DF", "00:01:00;04", "59.94 DF"},  // frame 3600
        {2880000, "30/1", "NDF", "00:01:00:00", "30"},
        {2880000, "30", "", "00:01:00:00", "30"},
        {4320000000, "25/1", "NDF", "01:00:00:00", "25"},  // 25 hours, past 2^32 samples
        {uint64_t(1) << 63, "25/1", "NDF", "23:39:01:04", "25"},
        {UINT64_MAX, "30000/1001", "DF", "23:23:54;24", "29.97 DF"},
        {172800000, "", "", "01:00:00:00", "25"},         // no rate stated: 25
        {172800000, "17/1", "NDF", "01:00:00:00", "25"},  // no time code rate
    };
    for (const Case& c : cases) {
        std::vector<Bytes> chunks = {Mono16Format(kRate), Chunk("bext", BextAt(c.timeReference))};
        if (*c.ixmlRate) chunks.push_back(Chunk("iXML", IxmlBody(c.ixmlRate, c.ixmlFlag, "")));
        chunks.push_back(Chunk("data", Pcm16(100)));
        ASSERT_TRUE(StoreFile(path_, ByteWave(chunks)));
        const TimeCodeResult r = ReadTimeCode(path_);
        EXPECT_EQ(r.status, kVfwOk) << c.timeReference;
        EXPECT_EQ(r.strings[0], c.label) << c.timeReference << " at " << c.ixmlRate << " " << c.ixmlFlag;
        EXPECT_EQ(r.strings[1], c.rate) << c.timeReference << " at " << c.ixmlRate;
    }
}

// Where the chunks stand, which version of bext, and which of bext and iXML
// places the file.
TEST_F(BroadcastTimeCode, GetReadsEveryLayoutAndVersion) {
    const Bytes fmt = Mono16Format(kRate);
    const Bytes data = Chunk("data", Pcm16(1001));
    auto bext = [](uint16_t version, uint64_t timeReference) {
        BextFields fields;
        fields.description = "Scene 12A take 3";
        fields.originator = "Recorder";
        fields.date = "2024-05-06";
        fields.time = "10:11:12";
        fields.timeReference = timeReference;
        fields.version = version;
        fields.codingHistory = "A=PCM,F=48000,W=16,M=mono\r\n";
        return Chunk("bext", BextBody(fields));
    };
    const Bytes ixml25 = Chunk("iXML", IxmlBody("25/1", "NDF", "A001", 172800000));
    const Bytes ixmlOnly = Chunk("iXML", IxmlBody("30000/1001", "DF", "B002", 2882880));
    const Bytes ixmlDisagreeing = Chunk("iXML", IxmlBody("25/1", "NDF", "A001", 345600000));
    const Bytes ixmlOwnRate = Chunk("iXML", IxmlBody("25/1", "NDF", "", 86400000, 24000));
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Strings expected;
    };
    const Strings oneHour = {"01:00:00:00", "25", "", "2024-05-06 10:11:12", "Scene 12A take 3"};
    const Strings withTape = {"01:00:00:00", "25", "A001", "2024-05-06 10:11:12", "Scene 12A take 3"};
    const Case cases[] = {
        {"bext after fmt", {fmt, bext(1, 172800000), data}, oneHour},
        {"bext before fmt", {bext(1, 172800000), fmt, data}, oneHour},
        {"bext after data", {fmt, data, bext(1, 172800000)}, oneHour},
        {"bext version 0", {fmt, bext(0, 172800000), data}, oneHour},
        {"bext version 2", {fmt, bext(2, 172800000), data}, oneHour},
        {"bext and iXML agreeing", {fmt, bext(1, 172800000), ixml25, data}, withTape},
        // The bext time reference places the file; iXML gives rate and tape.
        {"bext and iXML disagreeing", {fmt, bext(1, 172800000), ixmlDisagreeing, data}, withTape},
        {"iXML alone", {fmt, ixmlOnly, data}, {"00:01:00;02", "29.97 DF", "B002", "", ""}},
        {"iXML timestamp at its own rate", {fmt, ixmlOwnRate, data}, {"01:00:00:00", "25", "", "", ""}},
        {"the last of two bext chunks", {fmt, bext(1, 0), data, bext(1, 172800000)}, oneHour},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StoreFile(path_, ByteWave(c.chunks))) << c.name;
        const TimeCodeResult r = ReadTimeCode(path_);
        EXPECT_EQ(r.status, kVfwOk) << c.name;
        EXPECT_EQ(r.strings, c.expected) << c.name;
    }
    // A bext cut short before its time reference places nothing.
    Bytes shortBext = BextAt(0, "cut");
    shortBext.resize(300);
    ASSERT_TRUE(StoreFile(path_, ByteWave({fmt, Chunk("bext", shortBext), data})));
    EXPECT_EQ(ReadTimeCode(path_).status, kVfwNotFound);
}

// A file ffmpeg wrote with bext: get reads it; a set moves the time
// reference that ffprobe and libsndfile then read; another tool rewriting
// bext is seen by the next get.
TEST_F(BroadcastTimeCode, SetIsReadByOtherProgramsAndTheirChangesByGet) {
    ASSERT_TRUE(RunQuietly(
        "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.5:r=48000' -c:a pcm_s24le -write_bext 1 "
        "-metadata description='take one' -metadata originator='Field Rec' "
        "-metadata time_reference=172800000 -metadata title='My Title' " +
        Quoted(path_)));
    const auto decoded = DecodeWithSndfile(path_);
    ASSERT_TRUE(decoded);
    TimeCodeResult r = ReadTimeCode(path_);
    EXPECT_EQ(r.strings, (Strings{"01:00:00:00", "25", "", "", "take one"}));

    struct Case {
        Strings set;
        uint64_t timeReference;  // what the peers must read
        std::string description;
    };
    const Case cases[] = {
        {{"10:00:00:00", "25", "", "", ""}, 1728000000, "take one"},
        // 10 hours of labels less 1080 dropped numbers: frame 1078920.
        {{"10:00:00;00", "29.97 DF", "", "2025-01-02 03:04:05", "take two"}, 1727998272, "take two"},
        {{"00:00:00:01", "23.976", "", "", ""}, 2002, "take two"},  // 48000 * 1001 / 24000
        {{"23:59:59:24", "25", "", "", ""}, 4147198080, "take two"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WriteTimeCode(path_, c.set), kVfwOk) << c.set[0];
        const auto tags = FfprobeTags(path_);
        ASSERT_TRUE(tags) << c.set[0] << ": ffprobe refuses the file";
        EXPECT_EQ(tags->at("time_reference"), std::to_string(c.timeReference)) << c.set[0];
        EXPECT_EQ(tags->at("comment"), c.description) << c.set[0];
        EXPECT_EQ(tags->at("title"), "My Title") << c.set[0];
        const auto peer = ReadWithSndfileMetadata(path_);
        ASSERT_TRUE(peer && peer->hasBext) << c.set[0];
        EXPECT_EQ(peer->timeReference, c.timeReference) << c.set[0];
        EXPECT_EQ(peer->description, c.description) << c.set[0];
        EXPECT_TRUE(DecodeWithSndfile(path_) == decoded) << c.set[0];
        EXPECT_TRUE(RunQuietly("sox " + Quoted(path_) + " -n")) << c.set[0];
        EXPECT_EQ(ReadTimeCode(path_).strings, c.set) << c.set[0] << ": the strings do not round-trip";
    }
    // One bext, rewritten in place.
    int bextChunks = 0;
    for (const RiffChunk& c : TopLevel(wave_test::ReadFile(path_))) bextChunks += c.id == "bext";
    EXPECT_EQ(bextChunks, 1);

    // ffmpeg copies the file with a new time reference: get follows it, at
    // the rate last set.
    const std::string copy = dir_.File("copy.wav");
    ASSERT_TRUE(RunQuietly("ffmpeg -v error -nostdin -y -i " + Quoted(path_) +
                           " -c copy -write_bext 1 -metadata time_reference=86400000 " + Quoted(copy)));
    r = ReadTimeCode(copy);
    EXPECT_EQ(r.status, kVfwOk);
    EXPECT_EQ(r.strings[0], "00:30:00:00");
    EXPECT_EQ(r.strings[1], "25");
}

// A file without bext gets one: version 1, the time reference, and the
// description and origination where the strings give them.
TEST_F(BroadcastTimeCode, SetAddsABextWhereThereIsNone) {
    ASSERT_TRUE(RunQuietly("sox -R -n -r 48000 -c 2 -b 16 " + Quoted(path_) + " synth 0.3 sine 440"));
    const auto decoded = DecodeWithSndfile(path_);
    const Strings set = {"01:00:00:00", "25", "A001", "2024-05-06T10:11:12", "the take"};
    ASSERT_EQ(WriteTimeCode(path_, set), kVfwOk);
    const Bytes file = wave_test::ReadFile(path_);
    const auto bext = LastChunk(file, "bext");
    ASSERT_TRUE(bext);
    EXPECT_EQ(bext->size, 602u);
    const corvex::BextFields fields = corvex::ParseBext(BodyOf(file, *bext).data(), bext->size);
    EXPECT_EQ(fields.version, 1);
    EXPECT_EQ(fields.timeReference, 172800000u);
    EXPECT_EQ(fields.description, "the take");
    EXPECT_EQ(fields.originationDate, "2024-05-06");
    EXPECT_EQ(fields.originationTime, "10:11:12");
    const auto tags = FfprobeTags(path_);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->at("time_reference"), "172800000");
    EXPECT_TRUE(DecodeWithSndfile(path_) == decoded);
    EXPECT_EQ(ReadTimeCode(path_).strings, set);
}

// Strings that are no time code at their rate are kept, and the bext is
// left as it was; an empty rate reads the start at the rate iXML states.
TEST_F(BroadcastTimeCode, SetTouchesBextOnlyForATimeCodeAtItsRate) {
    const Bytes original =
        ByteWave({Mono16Format(kRate), Chunk("bext", BextAt(172800000)), Chunk("data", Pcm16(100))});
    struct Case {
        Strings set;
        bool changesBext;
    };
    const Case cases[] = {
        {{"not a time code", "25", "", "", ""}, false},
        {{"01:00:00:25", "25", "", "", ""}, false},        // frame 25 at 25 fps
        {{"00:01:00;00", "29.97 DF", "", "", ""}, false},  // a dropped number
        {{"01:00:00:00", "17", "", "", ""}, false},        // no time code rate
        {{"24:00:00:00", "25", "", "", ""}, false},
        {{"00:10:00;00", "29.97 DF", "", "", ""}, true},
        {{"02:00:00:00", "", "", "", ""}, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StoreFile(path_, original));
        ASSERT_EQ(WriteTimeCode(path_, c.set), kVfwOk) << c.set[0];
        const Bytes after = wave_test::ReadFile(path_);
        const auto bext = LastChunk(after, "bext");
        ASSERT_TRUE(bext);
        const bool changed = BodyOf(after, *bext) != BodyOf(original, *LastChunk(original, "bext"));
        EXPECT_EQ(changed, c.changesBext) << c.set[0] << " at " << c.set[1];
        EXPECT_EQ(ReadTimeCode(path_).strings, c.set) << c.set[0];
    }
    // With an iXML rate and an empty string 2 the start is read at 30 fps.
    ASSERT_TRUE(StoreFile(path_, ByteWave({Mono16Format(kRate), Chunk("iXML", IxmlBody("30/1", "NDF", "")),
                                           Chunk("data", Pcm16(100))})));
    ASSERT_EQ(WriteTimeCode(path_, {"00:00:01:15", "", "", "", ""}), kVfwOk);
    const Bytes after = wave_test::ReadFile(path_);
    EXPECT_EQ(corvex::ParseBext(BodyOf(after, *LastChunk(after, "bext")).data(), 602).timeReference, 72000u);
}

// The rate as people write it; one second of labels starts at sample 48000
// at whole rates and at 48048 at the rates a thousandth slow.
TEST_F(BroadcastTimeCode, SetReadsTheRateAsPeopleWriteIt) {
    struct Case {
        const char* rate;
        std::optional<uint64_t> timeReference;  // nullopt: no time code rate, bext untouched
        const char* shown;                      // string 2 once another program changed the file
    };
    const Case cases[] = {
        {"25", 48000, "25"},
        {"25/1", 48000, "25"},
        {" 24 ", 48000, "24"},
        {"23.976", 48048, "23.976"},
        {"23.98", 48048, "23.976"},
        {"24000/1001", 48048, "23.976"},
        {"29.97", 48048, "29.97"},
        {"29.97 NDF", 48048, "29.97"},
        {"29.97DF", 48048, "29.97 DF"},
        {"29.97 df", 48048, "29.97 DF"},
        {"30000/1001 DF", 48048, "29.97 DF"},
        {"59.94 DF", 48048, "59.94 DF"},
        {"50", 48000, "50"},
        {"24 DF", std::nullopt, ""},  // no drop frame at 24
        {"12", std::nullopt, ""},
        {"29.9", std::nullopt, ""},
        {"abc", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StoreFile(
            path_, ByteWave({Mono16Format(kRate), Chunk("bext", BextAt(7)), Chunk("data", Pcm16(100))})));
        ASSERT_EQ(WriteTimeCode(path_, {"00:00:01:00", c.rate, "", "", ""}), kVfwOk) << c.rate;
        const Bytes file = wave_test::ReadFile(path_);
        const Bytes body = BodyOf(file, *LastChunk(file, "bext"));
        EXPECT_EQ(corvex::ParseBext(body.data(), body.size()).timeReference, c.timeReference.value_or(7))
            << c.rate;
        if (!c.timeReference) continue;
        // Another program's bext: get derives the strings, at the rate set.
        Bytes changed = body;
        changed[0] = 'x';
        KernelFile handle(path_, GENERIC_READ | GENERIC_WRITE);
        ASSERT_EQ(vfwSetMetaData(handle.get(), FirstCharacterHigh("bext"), changed.data(),
                                 uint32_t(changed.size())),
                  kVfwOk);
        const TimeCodeResult r = ReadTimeCode(handle.get());
        EXPECT_EQ(r.strings[1], c.shown) << c.rate;
        EXPECT_EQ(r.strings[0].substr(0, 8), "00:00:01") << c.rate;
        EXPECT_EQ(r.strings[0].substr(9), "00") << c.rate;
    }
}

// An iXML chunk takes the rate, the tape and the timestamp, and keeps the
// rest of the document.
TEST_F(BroadcastTimeCode, SetGivesIxmlTheRateTapeAndTimestamp) {
    ASSERT_TRUE(StoreFile(
        path_, ByteWave({Mono16Format(kRate), Chunk("bext", BextAt(0)),
                         Chunk("iXML", IxmlBody("25/1", "NDF", "A001", 0)), Chunk("data", Pcm16(100))})));
    const auto decoded = DecodeWithSndfile(path_);
    ASSERT_EQ(WriteTimeCode(path_, {"00:01:00;02", "29.97 DF", "R7", "", ""}), kVfwOk);
    const Bytes file = wave_test::ReadFile(path_);
    const Bytes body = BodyOf(file, *LastChunk(file, "iXML"));
    const corvex::IxmlFields ixml = corvex::ParseIxml(std::string(body.begin(), body.end()));
    EXPECT_EQ(ixml.timecodeRate, "30000/1001");
    EXPECT_EQ(ixml.timecodeFlag, "DF");
    EXPECT_EQ(ixml.tape, "R7");
    EXPECT_EQ(ixml.scene, "12A");
    EXPECT_EQ(ixml.project, "Harbour");
    ASSERT_TRUE(ixml.timestampSamples);
    EXPECT_EQ(*ixml.timestampSamples, 2882880u);
    EXPECT_TRUE(DecodeWithSndfile(path_) == decoded);
    // Another program rewriting the iXML rate changes what get reads.
    const std::string changed = std::string(body.begin(), body.end());
    std::string xml = *corvex::WithIxmlElement(changed, "SPEED/TIMECODE_FLAG", "NDF");
    KernelFile handle(path_, GENERIC_READ | GENERIC_WRITE);
    ASSERT_EQ(vfwSetMetaData(handle.get(), FirstCharacterHigh("iXML"), xml.data(), uint32_t(xml.size())),
              kVfwOk);
    const TimeCodeResult r = ReadTimeCode(handle.get());
    EXPECT_EQ(r.strings[0], "00:01:00:00");
    EXPECT_EQ(r.strings[1], "29.97");
    EXPECT_EQ(r.strings[2], "R7");
}

}  // namespace
