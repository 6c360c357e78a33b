// The host's record of a file as get-info fills it: every field the
// description settled, also when the file is refused part way, and the
// state's fields only with a state.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "entry/handlers.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "wave_test_files.h"

namespace wave_test {
namespace {

using namespace wave_import;

// Every byte of the record before the call; a field still holding it was
// not written.
constexpr uint8_t kUnwritten = 0xA5;

// Four fill bytes give 0xA5A5A5A5 in either byte order.
uint32_t UnwrittenU32() {
    uint32_t v;
    std::memset(&v, kUnwritten, sizeof v);
    return v;
}

// One file and what get-info must leave in the record. An empty optional demands that the field
// still hold the fill, so a write too many fails as surely as a missing one.
struct Case {
    const char* name;
    Format format;
    int32_t result;
    std::optional<float> rate;  // empty: not written
    std::optional<uint32_t> sampleType;
    std::optional<uint32_t> accessFlags;
    bool state;
};

// Takes the format by value, so each row changes one field of its own copy and the base stays
// intact for later rows.
Format With(Format f, void (*change)(Format&)) {
    change(f);
    return f;
}

TEST(FileInfoRecordTest, TheRecordHoldsWhatTheDescriptionSettledBeforeARefusal) {
    Format muLaw;
    muLaw.tag = 7;
    muLaw.channels = 1;
    muLaw.rate = 8000;
    muLaw.bits = 8;
    muLaw.blockAlign = 1;
    muLaw.hasCbSize = true;

    // The refusals differ in how much is settled first: a rate of 0 leaves all three fields
    // unwritten, no channels leaves only the access flags unwritten, and 40 bits (5 bytes a
    // sample) has all three written but still gets no state.
    const Case cases[] = {
        {"16-bit stereo", Format{}, resOk, 44100.0f, kReportedSampleTypeInt16, kAccessFlagsUncompressed,
         true},
        {"mu-law", muLaw, resOk, 8000.0f, kReportedSampleTypeCompressed, kAccessFlagsCompressed, true},
        {"a rate of 0", With(Format{}, [](Format& f) { f.rate = 0; }), resZeroSampleRate, {}, {}, {}, false},
        {"no channels",
         With(Format{}, [](Format& f) { f.channels = 0; }),
         resUnsupportedFormat,
         44100.0f,
         kReportedSampleTypeOther,
         {},
         false},
        {"5-byte samples", With(Format{}, [](Format& f) { f.bits = 40; }), resUnsupportedFormat, 44100.0f,
         kReportedSampleTypeOther, kAccessFlagsUncompressed, false},
        {"a codec nobody decodes",
         With(muLaw, [](Format& f) { f.tag = 0x1234; }),
         resUnsupportedFormat,
         8000.0f,
         kReportedSampleTypeCompressed,
         {},
         false},
    };
    host_app::Host host;
    TempDir dir;
    // Numbers both the file name and the host's id. The increment in the name comes first, so
    // file0.wav is opened as 0x7101.
    int files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            dir.Write("file" + std::to_string(files++) + ".wav", SimpleWave(c.format, Bytes(400, 0)));
        // Must outlive the open call, because the record holds only a pointer into this string.
        const std::u16string path16 = host_app::ToUtf16(path);
        FileOpenRecord open{};
        open.filePath = path16.c_str();
        open.hostFileId = 0x7100 + files;
        ReaderSlot slot = kNoReader;
        ASSERT_EQ(wave_module::HandleOpenFile(host.Parms(), &slot, &open), resOk);
        InfoRequestRecord request{};
        request.reader = reinterpret_cast<void*>(uintptr_t(slot));
        FileInfoRecord info;
        std::memset(&info, kUnwritten, sizeof info);
        // An input to the call, so it is set after the fill; otherwise the request would name
        // stream 0xA5A5A5A5.
        info.streamIndex = 0;

        EXPECT_EQ(wave_module::HandleGetInfo(nullptr, &request, &info), c.result);
        if (c.rate) {
            EXPECT_EQ(float{info.sampleRate}, *c.rate);
        } else {
            // Compared as raw bits, so the check is for the exact fill and not for a float value.
            uint32_t rateBits;
            std::memcpy(&rateBits,
                        reinterpret_cast<const uint8_t*>(&info) + offsetof(FileInfoRecord, sampleRate), 4);
            EXPECT_EQ(rateBits, UnwrittenU32());
        }
        // An expectation left empty turns into the fill pattern, so one comparison covers both
        // written and unwritten.
        EXPECT_EQ(uint32_t{info.sampleType}, c.sampleType.value_or(UnwrittenU32()));
        EXPECT_EQ(uint32_t{info.accessFlags}, c.accessFlags.value_or(UnwrittenU32()));
        if (c.state) {
            EXPECT_EQ(uint32_t{info.channelCount}, c.format.channels);
            EXPECT_EQ(info.flag0, kInfoFlag0Set);
            EXPECT_EQ(info.flag1, kInfoFlag1Set);
            EXPECT_NE(static_cast<void*>(info.privateData), nullptr);
        } else {
            EXPECT_EQ(uint32_t{info.channelCount}, UnwrittenU32());
            EXPECT_EQ(info.flag1, kUnwritten);
            void* unwritten;
            std::memset(&unwritten, kUnwritten, sizeof unwritten);
            EXPECT_EQ(static_cast<void*>(info.privateData), unwritten);
            // The field still holds fill bytes, which the dispose call below would otherwise
            // receive as a state pointer.
            info.privateData = nullptr;
        }
        // Runs after a refusal too, since the open succeeded whatever get-info answered.
        wave_module::HandleDisposeFile(nullptr, &slot, info.privateData);
    }
}

}  // namespace
}  // namespace wave_test
