// The size repair: one damaged file per way a writer leaves its sizes wrong,
// mended to what the file holds, read back by libsndfile and edited after;
// files it must refuse; and a repair stopped at each of its writes, which
// leaves a file that plays and that a second repair completes.
#include "corvex/riff_repair.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <thread>

#include "corvex/time_code.h"
#include "eventually.h"
#include "riff_fixtures.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;
using wave_test::PutU16;
using wave_test::PutU32;

constexpr uint32_t kPlaceholder = 0xFFFFFFFFu;

void SetU32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t U32At(const Bytes& b, std::size_t at) { return GetU32(b, at); }

Bytes Stereo16Format() {
    wave_test::Format f;
    f.channels = 2;
    f.bits = 16;
    f.rate = 8000;
    return Chunk("fmt ", wave_test::FmtBody(f));
}

// IMA ADPCM, mono, blocks of 256 bytes holding 505 frames each.
Bytes ImaFormat() {
    wave_test::Format f;
    f.tag = 0x11;
    f.channels = 1;
    f.bits = 4;
    f.rate = 8000;
    f.blockAlign = 256;
    f.avgBytes = 4055;
    Bytes extension;
    PutU16(extension, 505);
    f.extension = extension;
    return Chunk("fmt ", wave_test::FmtBody(f));
}

Bytes Fact(uint32_t frames) {
    Bytes body;
    PutU32(body, frames);
    return Chunk("fact", body);
}

Bytes List(const char* code, const std::string& text) {
    Bytes info = {'I', 'N', 'F', 'O'};
    Bytes item(text.begin(), text.end());
    item.push_back(0);
    const Bytes tag = Chunk(code, item);
    info.insert(info.end(), tag.begin(), tag.end());
    return Chunk("LIST", info);
}

// A RIFF file of the chunks with its size fields as given: riffSize < 0
// counts the chunks, dataSize < 0 the audio bytes.
Bytes Wave(const Bytes& format, const std::vector<Bytes>& before, const Bytes& audio, int64_t dataSize,
           int64_t riffSize, const Bytes& after = {}) {
    std::vector<Bytes> chunks{format};
    chunks.insert(chunks.end(), before.begin(), before.end());
    Bytes data = {'d', 'a', 't', 'a'};
    PutU32(data, uint32_t(dataSize < 0 ? int64_t(audio.size()) : dataSize));
    data.insert(data.end(), audio.begin(), audio.end());
    chunks.push_back(data);
    Bytes file = ByteWave(chunks);
    file.insert(file.end(), after.begin(), after.end());
    SetU32(file, 4, uint32_t(riffSize < 0 ? int64_t(file.size() - 8) : riffSize));
    return file;
}

Bytes Id3v1() {
    Bytes tag(128, ' ');
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    return tag;
}

struct Case {
    const char* name;
    std::function<Bytes()> file;
    bool tailIsAudio;
    // What the repaired file holds: its length, RIFF and data sizes, and the
    // fact count (0: no fact chunk).
    uint64_t length;
    uint32_t riffSize;
    uint32_t dataSize;
    uint32_t fact;
    corvex::TrailingKind trailing;
};

// 44 bytes of header before the audio of a plain file; 56 with a fact chunk.
const Case kCases[] = {
    {"streamed, a partial frame at the end",
     [] { return Wave(Stereo16Format(), {}, Samples(1003), kPlaceholder, kPlaceholder); }, false, 44 + 1000,
     36 + 1000, 1000, 0, corvex::TrailingKind::kNone},
    {"size larger than any recording, as a writer to standard output leaves",
     [] { return Wave(Stereo16Format(), {}, Samples(800), 0x7FFFF000, 0x7FFFF024); }, false, 44 + 800,
     36 + 800, 800, 0, corvex::TrailingKind::kNone},
    {"a recorder stopped before writing its sizes",
     [] { return Wave(Stereo16Format(), {}, Samples(400), 0, 36); }, false, 44 + 400, 36 + 400, 400, 0,
     corvex::TrailingKind::kNone},
    {"cut short in the audio, a chunk after it lost",
     [] {
         Bytes file = Wave(Stereo16Format(), {}, Samples(1000), -1, -1, List("INAM", "lost"));
         file.resize(44 + 601);
         return file;
     },
     false, 44 + 600, 36 + 600, 600, 0, corvex::TrailingKind::kNone},
    {"an odd 8-bit stream gets its pad byte",
     [] { return Wave(Mono8Format(), {}, Samples(301), kPlaceholder, kPlaceholder); }, false, 44 + 302,
     36 + 302, 301, 0, corvex::TrailingKind::kNone},
    {"a chunk appended without counting it in the RIFF size",
     [] { return Wave(Stereo16Format(), {}, Samples(200), -1, 36 + 200, List("INAM", "late")); }, false,
     44 + 200 + 26, 36 + 200 + 26, 200, 0, corvex::TrailingKind::kNone},
    {"IMA ADPCM streamed and cut in its third block: whole blocks, fact to match",
     [] { return Wave(ImaFormat(), {Fact(0)}, Samples(2 * 256 + 100), kPlaceholder, kPlaceholder); }, false,
     60 + 512, 52 + 512, 512, 2 * 505, corvex::TrailingKind::kNone},
    {"MPEG layer 3 streamed: its frames vary, so nothing is cut to its block align",
     [] {
         wave_test::Format f;
         f.tag = 0x55;
         f.channels = 1;
         f.bits = 0;
         f.rate = 8000;
         f.blockAlign = 576;
         f.avgBytes = 1000;
         f.extension = Bytes(12, 0);
         return Wave(Chunk("fmt ", wave_test::FmtBody(f)), {}, Samples(865), kPlaceholder, kPlaceholder);
     },
     false, 58 + 866, 50 + 866, 865, 0, corvex::TrailingKind::kNone},
    {"an ID3v1 tag after a whole file stays",
     [] { return Wave(Stereo16Format(), {}, Samples(400), -1, -1, Id3v1()); }, false, 44 + 400 + 128,
     36 + 400, 400, 0, corvex::TrailingKind::kId3v1},
    {"sector padding after a file whose RIFF size counts it",
     [] {
         Bytes file = Wave(Stereo16Format(), {}, Samples(400), -1, -1, Bytes(68, 0));
         SetU32(file, 4, uint32_t(file.size() - 8));
         return file;
     },
     false, 512, 36 + 400, 400, 0, corvex::TrailingKind::kZeros},
    {"audio recorded after the header, counted on request",
     [] { return Wave(Stereo16Format(), {}, Samples(1000), 400, 36 + 400); }, true, 44 + 1000, 36 + 1000,
     1000, 0, corvex::TrailingKind::kNone},
    {"an empty data chunk before a chunk is left empty",
     [] {
         Bytes file = Wave(Stereo16Format(), {}, {}, -1, -1, List("INAM", "x"));
         SetU32(file, 4, 36);
         return file;
     },
     false, 44 + 22, 36 + 22, 0, 0, corvex::TrailingKind::kNone},
};

class RiffRepair : public ::testing::TestWithParam<Case> {
protected:
    ScratchDir dir_{"riff-repair"};
};

TEST_P(RiffRepair, MendsTheSizesAndKeepsEveryAudioByte) {
    const Case& c = GetParam();
    const std::string path = dir_.File("f.wav");
    const Bytes before = c.file();
    ASSERT_TRUE(StoreFile(path, before));
    corvex::RepairPlan plan;
    {
        KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(file.ok());
        corvex::RepairOptions options;
        options.tailIsAudio = c.tailIsAudio;
        ASSERT_EQ(corvex::RepairRiffSizes(file.get(), options, &plan), kVfwOk);
        EXPECT_EQ(plan.refusal, corvex::RepairRefusal::kNone);
        EXPECT_EQ(plan.trailing, c.trailing);
    }
    const Bytes after = wave_test::ReadFile(path);
    ASSERT_EQ(after.size(), c.length);
    EXPECT_EQ(U32At(after, 4), c.riffSize);
    const auto data = LastChunk(after, "data");
    ASSERT_TRUE(data.has_value());
    const std::size_t dataAt = data->bodyOffset - 8;
    EXPECT_EQ(U32At(after, dataAt + 4), c.dataSize);
    const auto fact = LastChunk(after, "fact");
    const std::size_t factAt = fact ? fact->bodyOffset : 0;
    EXPECT_EQ(fact.has_value(), c.fact != 0);
    if (fact) {
        EXPECT_EQ(U32At(after, factAt), c.fact);
    }
    // Not one byte moved: the repaired file is the old one with size fields
    // changed, shorter by a partial frame or longer by a pad byte.
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (i == 4 || i == dataAt + 4 || (fact && i == factAt)) i += 4;
        if (i < std::min(before.size(), after.size())) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    const uint16_t tag = uint16_t(before[20] | (before[21] << 8));
    if (tag == 1) {
        const auto decoded = DecodeWithSndfile(path);
        ASSERT_TRUE(decoded.has_value());
        const uint32_t blockAlign = uint32_t(before[32] | (before[33] << 8));
        EXPECT_EQ(decoded->frames, int64_t(c.dataSize / blockAlign));
    }
    // A second repair finds nothing to do, and the file takes metadata unless
    // another program's bytes stand after it, or an empty data chunk that
    // readers take as reaching the end (with no filler before it) would
    // have the item after it.
    KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
    corvex::RepairPlan again;
    ASSERT_EQ(corvex::PlanRiffRepair(file.get(), {}, &again), kVfwOk);
    EXPECT_FALSE(again.Changes());
    const std::string title = "after repair";
    const int32_t set =
        vfwSetMetaData(file.get(), FirstCharacterHigh("INAM"), title.data(), uint32_t(title.size()));
    EXPECT_EQ(set, c.trailing != corvex::TrailingKind::kNone ? kVfwNotAtEnd
                   : c.dataSize == 0                         ? kVfwNoRoom
                                                             : kVfwOk);
}

INSTANTIATE_TEST_SUITE_P(Writers, RiffRepair, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(RiffRepairRefusal, NamesWhyAFileCannotBeMended) {
    struct Refused {
        Bytes file;
        corvex::RepairRefusal refusal;
    };
    Bytes noAlign = Wave(Stereo16Format(), {}, Samples(40), kPlaceholder, kPlaceholder);
    noAlign[12 + 8 + 12] = noAlign[12 + 8 + 13] = 0;
    Bytes cutList = ByteWave({Stereo16Format(), List("INAM", "title")});
    SetU32(cutList, 36 + 4, 4000);
    const Refused cases[] = {
        {ByteWave({Stereo16Format(), List("INAM", "no audio")}), corvex::RepairRefusal::kNoData},
        {Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, corvex::RepairRefusal::kNotWave},
        {noAlign, corvex::RepairRefusal::kNoBlockAlign},
        {cutList, corvex::RepairRefusal::kChunkCutBefore},
        {ByteWave({Chunk("data", Samples(10))}), corvex::RepairRefusal::kNoFormat},
    };
    ScratchDir dir("riff-repair");
    for (const Refused& r : cases) {
        const std::string path = dir.File("refused.wav");
        ASSERT_TRUE(StoreFile(path, r.file));
        {
            KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
            corvex::RepairPlan plan;
            EXPECT_EQ(corvex::RepairRiffSizes(file.get(), {}, &plan), kVfwNotWave);
            EXPECT_EQ(plan.refusal, r.refusal) << corvex::RepairRefusalText(plan.refusal);
            EXPECT_FALSE(corvex::RepairRefusalText(plan.refusal).empty());
        }
        EXPECT_EQ(wave_test::ReadFile(path), r.file);
    }
}

// RF64 keeps its sizes in ds64: those are mended, the 32-bit fields say so.
TEST(RiffRepairRf64, MendsTheDs64Sizes) {
    Bytes ds64;
    for (int i = 0; i < 3; ++i) {
        PutU32(ds64, 0);
        PutU32(ds64, 0);
    }
    PutU32(ds64, 0);
    Bytes file = Wave(Stereo16Format(), {}, Samples(1002), kPlaceholder, kPlaceholder);
    const Bytes ds64Chunk = Chunk("ds64", ds64);
    file.insert(file.begin() + 12, ds64Chunk.begin(), ds64Chunk.end());
    std::memcpy(file.data(), "RF64", 4);
    ScratchDir dir("riff-repair");
    const std::string path = dir.File("rf64.wav");
    ASSERT_TRUE(StoreFile(path, file));
    {
        KernelFile handle(path, GENERIC_READ | GENERIC_WRITE);
        corvex::RepairPlan plan;
        ASSERT_EQ(corvex::RepairRiffSizes(handle.get(), {}, &plan), kVfwOk);
    }
    const Bytes after = wave_test::ReadFile(path);
    ASSERT_EQ(after.size(), file.size() - 2);
    EXPECT_EQ(U32At(after, 4), kPlaceholder);
    EXPECT_EQ(U32At(after, 20) | (uint64_t(U32At(after, 24)) << 32), after.size() - 8);
    EXPECT_EQ(U32At(after, 28), 1000u);
    EXPECT_EQ(U32At(after, 36), 250u);  // frames
    const auto decoded = DecodeWithSndfile(path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->frames, 250);
}

// Each step of a repair fails in turn (a full disk), or the process is
// killed before it: the file still plays every whole frame, and a second
// repair makes it the file an unbroken repair makes.
struct Step {
    win32_fault::Call call;
    uint32_t nth;
};
struct Interruption {
    const char* name;
    std::function<Bytes()> file;
    std::vector<Step> steps;
};

const Interruption kInterruptions[] = {
    // Data size, pad byte, RIFF size.
    {"odd 8-bit stream",
     [] { return Wave(Mono8Format(), {List("INAM", "take")}, Samples(301), kPlaceholder, kPlaceholder); },
     {{win32_fault::Call::WriteFile, 1},
      {win32_fault::Call::WriteFile, 2},
      {win32_fault::Call::WriteFile, 3}}},
    // The partial frame's cut, data size, RIFF size.
    {"stereo stream ending in a partial frame",
     [] { return Wave(Stereo16Format(), {}, Samples(1003), kPlaceholder, kPlaceholder); },
     {{win32_fault::Call::SetEndOfFile, 1},
      {win32_fault::Call::WriteFile, 1},
      {win32_fault::Call::WriteFile, 2}}},
};

int32_t Repair(const std::string& path) {
    KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
    corvex::RepairPlan plan;
    return corvex::RepairRiffSizes(file.get(), {}, &plan);
}

TEST(RiffRepairInterrupted, EveryStepLeavesAFileASecondRepairCompletes) {
    ScratchDir dir("riff-repair");
    for (const Interruption& interruption : kInterruptions) {
        SCOPED_TRACE(interruption.name);
        const Bytes damaged = interruption.file();
        const std::string reference = dir.File("reference.wav");
        ASSERT_TRUE(StoreFile(reference, damaged));
        ASSERT_EQ(Repair(reference), kVfwOk);
        const Bytes repaired = wave_test::ReadFile(reference);
        const auto expected = DecodeWithSndfile(reference);
        ASSERT_TRUE(expected.has_value());
        for (const Step& step : interruption.steps) {
            for (const bool killed : {false, true}) {
                SCOPED_TRACE(std::string(killed ? "killed before" : "failing") + " call " +
                             std::to_string(step.nth) + " of its kind");
                const std::string path = dir.File("cut.wav");
                ASSERT_TRUE(StoreFile(path, damaged));
                if (killed) {
                    const pid_t child = fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        win32_fault::ExitAtNthCall(step.call, step.nth, 77);
                        Repair(path);
                        _exit(0);
                    }
                    int status = 0;
                    ASSERT_EQ(waitpid(child, &status, 0), child);
                    ASSERT_TRUE(WIFEXITED(status));
                    EXPECT_EQ(WEXITSTATUS(status), 77);
                } else {
                    win32_fault::FailNthCall(step.call, step.nth, ERROR_DISK_FULL);
                    EXPECT_EQ(Repair(path), kVfwIoError);
                    win32_fault::Reset();
                }
                const auto decoded = DecodeWithSndfile(path);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_EQ(decoded->samples, expected->samples);
                ASSERT_EQ(Repair(path), kVfwOk);
                EXPECT_EQ(wave_test::ReadFile(path), repaired);
            }
        }
    }
}

// A repair waits for a writer that holds the file, as the library's other
// writers do, and changes nothing until that writer lets go.
TEST(RiffRepairLock, WaitsForAnotherWriterOfTheFile) {
    ScratchDir dir("riff-repair");
    const std::string path = dir.File("held.wav");
    const Bytes damaged = Wave(Stereo16Format(), {}, Samples(1000), kPlaceholder, kPlaceholder);
    ASSERT_TRUE(StoreFile(path, damaged));
    KernelFile holder(path, GENERIC_READ | GENERIC_WRITE);
    KernelFile repairer(path, GENERIC_READ | GENERIC_WRITE);
    OVERLAPPED at{};
    ASSERT_TRUE(LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 12, 0, &at));
    win32_fault::StartCounting();
    const uint32_t locksBefore = win32_fault::CallCount(win32_fault::Call::LockFileEx);
    std::atomic<bool> done{false};
    int32_t result = kVfwIoError;
    std::thread repair([&] {
        corvex::RepairPlan plan;
        result = corvex::RepairRiffSizes(repairer.get(), {}, &plan);
        done = true;
    });
    EXPECT_TRUE(wave_test::Eventually(
        [&] { return win32_fault::CallCount(win32_fault::Call::LockFileEx) > locksBefore; }));
    EXPECT_FALSE(done);
    EXPECT_EQ(wave_test::ReadFile(path), damaged);
    OVERLAPPED release{};
    ASSERT_TRUE(UnlockFileEx(holder.get(), 0, 12, 0, &release));
    repair.join();
    win32_fault::Reset();
    EXPECT_EQ(result, kVfwOk);
    EXPECT_EQ(U32At(wave_test::ReadFile(path), 40), 1000u);
}

}  // namespace
