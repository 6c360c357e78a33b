// Loudness stored in the broadcast extension: the five fields and the
// version change, every other byte of the bext stays, libsndfile reads the
// figures, the time code strings read the same at every step, and audio
// that moved since it was measured gets nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bwf_fixtures.h"
#include "corvex/broadcast_loudness.h"
#include "riff_fixtures.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;

constexpr std::size_t kVersionAt = 346;
constexpr std::size_t kLoudnessAt = 412;
constexpr BroadcastLoudness kFigures = {-2312, 450, -105, -1800, kVfwLoudnessUnknown};

Bytes WithVersion(BextFields fields, uint16_t version) {
    fields.version = version;
    return BextBody(fields);
}

Bytes CutTo(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

const BextFields kDesk = {"desk take", "desk 3", "ref-9", "2021-03-04",
                          "05:06:07",  48000,    0,       "A=PCM,F=48000,W=16,M=mono\r\n"};

struct Case {
    const char* name;
    std::optional<Bytes> bext;  // none: the file has no bext
};

const Case kCases[] = {
    {"no bext", std::nullopt},
    {"version 0 with a coding history", WithVersion(kDesk, 0)},
    {"version 1 with a UMID", WithVersion(kDesk, 1)},
    {"version 2 with other figures", WithVersion(kDesk, 2)},
    {"cut short of its fixed fields", CutTo(BextBody(kDesk), 400)},
};

Bytes FileWith(const std::optional<Bytes>& bext) {
    std::vector<Bytes> chunks = {Mono16Format(48000)};
    if (bext) chunks.push_back(Chunk("bext", *bext));
    chunks.push_back(Chunk("data", Pcm16(4800)));
    return ByteWave(chunks);
}

int32_t Store(const std::string& path, const BroadcastLoudness& figures) {
    KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
    AudioPlacement placement{};
    if (const int32_t status = vfwGetAudioPlacement(file.get(), &placement); status != kVfwOk) return status;
    return vfwStoreLoudness(file.get(), &figures, &placement);
}

std::optional<Bytes> BextOf(const std::string& path) {
    const Bytes file = wave_test::ReadFile(path);
    const auto chunk = LastChunk(file, "bext");
    if (!chunk) return std::nullopt;
    return BodyOf(file, *chunk);
}

int16_t FieldOf(const Bytes& bext, int i) { return int16_t(wave_test::GetU16(bext, kLoudnessAt + 2 * i)); }

class BroadcastLoudnessStore : public ScratchTakeTest {
protected:
    void TearDown() override { win32_fault::Reset(); }
};

TEST_F(BroadcastLoudnessStore, SetsTheFieldsAndVersionAndKeepsEveryOtherByte) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StoreFile(path_, FileWith(c.bext)));
        const auto audio = DecodeWithSndfile(path_);
        ASSERT_EQ(Store(path_, kFigures), kVfwOk);

        const std::optional<Bytes> after = BextOf(path_);
        ASSERT_TRUE(after.has_value());
        Bytes expected = c.bext.value_or(Bytes());
        if (expected.size() < 602) expected.resize(602, 0);
        const uint16_t oldVersion = wave_test::GetU16(expected, kVersionAt);
        EXPECT_EQ(wave_test::GetU16(*after, kVersionAt), std::max<uint16_t>(oldVersion, 2));
        const int16_t figures[5] = {kFigures.loudnessValue, kFigures.loudnessRange, kFigures.maxTruePeakLevel,
                                    kFigures.maxMomentaryLoudness, kFigures.maxShortTermLoudness};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(FieldOf(*after, i), figures[i]) << "field " << i;
        // Every byte but the version and the five fields is the old one.
        ASSERT_EQ(after->size(), expected.size());
        for (std::size_t at = 0; at < expected.size(); ++at) {
            const bool changed =
                (at >= kVersionAt && at < kVersionAt + 2) || (at >= kLoudnessAt && at < kLoudnessAt + 10);
            if (!changed) ASSERT_EQ((*after)[at], expected[at]) << "byte " << at;
        }

        // libsndfile, an independent reader, sees the figures and the audio.
        wave_test::SndfileReader peer(path_);
        ASSERT_TRUE(peer.ok());
        SF_BROADCAST_INFO info{};
        ASSERT_EQ(sf_command(peer.get(), SFC_GET_BROADCAST_INFO, &info, sizeof info), SF_TRUE);
        EXPECT_EQ(info.version, std::max<uint16_t>(oldVersion, 2));
        EXPECT_EQ(info.loudness_value, kFigures.loudnessValue);
        EXPECT_EQ(info.loudness_range, kFigures.loudnessRange);
        EXPECT_EQ(info.max_true_peak_level, kFigures.maxTruePeakLevel);
        EXPECT_EQ(info.max_momentary_loudness, kFigures.maxMomentaryLoudness);
        EXPECT_EQ(info.max_shortterm_loudness, kFigures.maxShortTermLoudness);
        EXPECT_TRUE(DecodeWithSndfile(path_) == audio);
    }
}

// Strings set through the time code calls are bound to the bext they were
// set with; the loudness write changes the bext and must carry them over,
// or a tape name (which lives nowhere else without iXML) is lost. A write
// that fails at any step leaves the strings readable as they were and the
// figures old; one that succeeds leaves the figures new.
TEST_F(BroadcastLoudnessStore, TheTimeCodeStringsReadTheSameWhicheverWriteFails) {
    const Strings kStrings = {"10:00:00:00", "25", "TAPE-7", "2020-01-01 10:00:00", "the take"};
    const std::optional<Bytes> bexts[] = {std::nullopt, WithVersion(kDesk, 1)};
    for (const std::optional<Bytes>& bext : bexts) {
        SCOPED_TRACE(bext ? "with a bext" : "without a bext");
        const std::string made = dir_.File("made.wav");
        ASSERT_TRUE(StoreFile(made, FileWith(bext)));
        ASSERT_EQ(WriteTimeCode(made, kStrings), kVfwOk);
        ASSERT_EQ(ReadTimeCode(made).strings, kStrings);
        const Bytes original = wave_test::ReadFile(made);
        bool completed = false;
        for (uint32_t nth = 1; !completed && nth < 20; ++nth) {
            SCOPED_TRACE("write " + std::to_string(nth) + " failing");
            ASSERT_TRUE(StoreFile(path_, original));
            win32_fault::FailNthCall(win32_fault::Call::WriteFile, nth, ERROR_DISK_FULL);
            const int32_t result = Store(path_, kFigures);
            completed = win32_fault::CallCount(win32_fault::Call::WriteFile) < nth;
            win32_fault::Reset();
            EXPECT_EQ(ReadTimeCode(path_).strings, kStrings) << "result " << result;
            const std::optional<Bytes> after = BextOf(path_);
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(FieldOf(*after, 0) == kFigures.loudnessValue, result == kVfwOk) << "result " << result;
        }
        EXPECT_TRUE(completed);
    }
}

TEST_F(BroadcastLoudnessStore, AudioThatMovedSinceItWasMeasuredGetsNothing) {
    ASSERT_TRUE(StoreFile(path_, FileWith(WithVersion(kDesk, 1))));
    const Bytes before = wave_test::ReadFile(path_);
    KernelFile file(path_, GENERIC_READ | GENERIC_WRITE);
    AudioPlacement measured{};
    ASSERT_EQ(vfwGetAudioPlacement(file.get(), &measured), kVfwOk);
    const auto data = LastChunk(before, "data");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(measured.dataAt, data->bodyOffset);
    EXPECT_EQ(measured.dataSize, data->size);

    const AudioPlacement moved[] = {{measured.dataAt, measured.dataSize - 2},
                                    {measured.dataAt + 2, measured.dataSize}};
    for (const AudioPlacement& placement : moved) {
        EXPECT_EQ(vfwStoreLoudness(file.get(), &kFigures, &placement), kVfwAudioMoved);
        EXPECT_EQ(wave_test::ReadFile(path_), before);
    }
    EXPECT_EQ(vfwStoreLoudness(file.get(), &kFigures, nullptr), kVfwBadArgument);
    EXPECT_EQ(vfwGetAudioPlacement(file.get(), nullptr), kVfwBadArgument);
}

TEST_F(BroadcastLoudnessStore, RefusesFilesItCannotWriteTruly) {
    // No data chunk: no audio was measured.
    ASSERT_TRUE(StoreFile(path_, ByteWave({Mono16Format(48000), Chunk("bext", BextBody(kDesk))})));
    KernelFile noData(path_, GENERIC_READ | GENERIC_WRITE);
    AudioPlacement placement{};
    EXPECT_EQ(vfwGetAudioPlacement(noData.get(), &placement), kVfwNotWave);

    // A bext past what the library reads stays as it is rather than being
    // replaced by one without its coding history. Its body is a hole.
    const std::string large = dir_.File("large.wav");
    const uint32_t bextBytes = (64u << 20) + 2;
    Bytes head = ByteWave({Mono16Format(48000), Chunk("data", Pcm16(100))});
    const Bytes bextHeader = {'b',
                              'e',
                              'x',
                              't',
                              uint8_t(bextBytes),
                              uint8_t(bextBytes >> 8),
                              uint8_t(bextBytes >> 16),
                              uint8_t(bextBytes >> 24)};
    head.insert(head.end(), bextHeader.begin(), bextHeader.end());
    PutRiffSize(head, uint32_t(head.size() - 8 + bextBytes));
    ASSERT_TRUE(StoreFile(large, head));
    ASSERT_EQ(truncate(large.c_str(), off_t(head.size() + bextBytes)), 0);
    {
        KernelFile file(large, GENERIC_READ | GENERIC_WRITE);
        ASSERT_EQ(vfwGetAudioPlacement(file.get(), &placement), kVfwOk);
        EXPECT_EQ(vfwStoreLoudness(file.get(), &kFigures, &placement), kVfwTooLarge);
    }
    const Bytes after = wave_test::ReadFile(large);
    EXPECT_EQ(after.size(), head.size() + bextBytes);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), after.begin()));

    // A handle open for reading only.
    ASSERT_TRUE(StoreFile(path_, FileWith(std::nullopt)));
    KernelFile readOnly(path_, GENERIC_READ);
    ASSERT_EQ(vfwGetAudioPlacement(readOnly.get(), &placement), kVfwOk);
    EXPECT_EQ(vfwStoreLoudness(readOnly.get(), &kFigures, &placement), kVfwReadOnly);
}

}  // namespace
