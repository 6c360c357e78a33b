// Metadata and time code written to RF64 and BW64 files, whose RIFF size
// (and any chunk size of 0xFFFFFFFF) stands in the ds64 chunk: the sizes
// stay right for every reader, and the audio is untouched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "bwf_fixtures.h"
#include "corvex/broadcast_wave.h"
#include "corvex/time_code.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;

// Reads the low word first, the order in which Ds64 writes its 64-bit fields.
uint64_t GetU64(const Bytes& b, std::size_t at) {
    return uint64_t(GetU32(b, at)) | (uint64_t(GetU32(b, at + 4)) << 32);
}

// The body is three 64-bit sizes, a 32-bit table count and 12 bytes for each table entry, so 28
// bytes with an empty table and 40 with one entry. When the chunk directly follows the 12-byte
// RIFF header, its body starts at offset 20: RIFF size at 20, data size at 28, sample count at 36,
// table count at 44. The tests below read those fixed offsets.
Bytes Ds64(uint64_t riffSize, uint64_t dataSize, uint64_t samples,
           const std::vector<std::pair<std::string, uint64_t>>& table) {
    Bytes b;
    for (uint64_t v : {riffSize, dataSize, samples}) {
        wave_test::PutU32(b, uint32_t(v));
        wave_test::PutU32(b, uint32_t(v >> 32));
    }
    wave_test::PutU32(b, uint32_t(table.size()));
    // The data chunk has its own field above; the table carries the sizes of other chunks whose
    // 32-bit size is 0xFFFFFFFF.
    for (const auto& [id, size] : table) {
        wave_test::PutId(b, id.c_str());
        wave_test::PutU32(b, uint32_t(size));
        wave_test::PutU32(b, uint32_t(size >> 32));
    }
    return Chunk("ds64", b);
}

// An RF64 file by hand: the data chunk and one other chunk sized in ds64,
// the data chunk before the descriptive ones.
Bytes HandMadeRf64(const char* form) {
    const Bytes pcm = Pcm16(2000);
    const Bytes extra = {1, 2, 3, 4, 5, 6};
    const Bytes info = corvex::BuildInfoList({{StoredType("INAM"), "Old Title"}});
    // The bext and LIST chunks stand behind two chunks whose own size fields hold 0xFFFFFFFF. Code
    // walking the file reaches them only by taking the data size from the ds64 field and the xtra
    // size from its table.
    const std::vector<Bytes> after = {Mono16Format(48000), Chunk("data", pcm, 0xFFFFFFFF),
                                      Chunk("xtra", extra, 0xFFFFFFFF),
                                      Chunk("bext", BextAt(172800000, "hand")), Chunk("LIST", info)};
    // Chunk header, fixed fields and one table entry: 48 bytes. It must match what Ds64 builds for
    // the single xtra entry, because the total is needed before that chunk can be written.
    const std::size_t ds64Bytes = 8 + 28 + 12;
    std::size_t total = 12 + ds64Bytes;
    for (const Bytes& c : after) total += c.size();
    Bytes file;
    wave_test::PutId(file, form);
    wave_test::PutU32(file, 0xFFFFFFFF);
    wave_test::PutId(file, "WAVE");
    // The RIFF size leaves out the first 8 bytes of the file, the form id and the 32-bit size.
    const Bytes ds64 = Ds64(total - 8, pcm.size(), 2000, {{"xtra", extra.size()}});
    file.insert(file.end(), ds64.begin(), ds64.end());
    for (const Bytes& c : after) file.insert(file.end(), c.begin(), c.end());
    return file;
}

struct Source {
    const char* name;
    // Creates the file at path and returns false on failure; scratch is a directory for
    // intermediate files.
    std::function<bool(const std::string& path, const std::string& scratch)> write;
    bool peersRead;  // ffprobe and libsndfile read its tags
};

const Source kSources[] = {
    {"ffmpeg RF64",
     [](const std::string& p, const std::string&) {
         return RunQuietly(
             "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.3:r=48000' -c:a pcm_s16le -rf64 always "
             "-write_bext 1 -metadata time_reference=172800000 -metadata title='Old Title' " +
             Quoted(p));
     },
     true},
    {"libsndfile RF64",
     [](const std::string& p, const std::string& scratch) {
         const std::string wav = scratch + "/source.wav";
         const std::string rf64 = scratch + "/source.rf64";
         // sndfile-convert picks the output format from the file extension, so the result is first
         // named .rf64 and then moved to the path the test uses for every source.
         return RunQuietly(
                    "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.3:r=48000' -c:a pcm_s16le -write_bext "
                    "1 "
                    "-metadata time_reference=172800000 -metadata title='Old Title' " +
                    Quoted(wav)) &&
                RunQuietly("sndfile-convert " + Quoted(wav) + " " + Quoted(rf64)) &&
                RunQuietly("mv " + Quoted(rf64) + " " + Quoted(p));
     },
     true},
    {"hand-made RF64, data first",
     [](const std::string& p, const std::string&) { return StoreFile(p, HandMadeRf64("RF64")); }, false},
    {"hand-made BW64",
     [](const std::string& p, const std::string&) { return StoreFile(p, HandMadeRf64("BW64")); }, false},
};

// Each source is written to the same path, edited through the vfw calls, then read back as raw
// bytes and by other programs.
TEST(Rf64Metadata, WritesKeepTheDs64SizesRight) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("take.wav");
    for (const Source& source : kSources) {
        ASSERT_TRUE(source.write(path, dir.path())) << source.name;
        const Bytes before = wave_test::ReadFile(path);
        ASSERT_EQ(GetU32(before, 4), 0xFFFFFFFFu) << source.name;
        // Offset 28 holds the data size only because ds64 is the first chunk after the 12-byte
        // header.
        const uint64_t dataSize = GetU64(before, 28);
        const auto decoded = DecodeWithSndfile(path);
        {
            // The inner scope ends the use of this handle before the file is read again by path.
            KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
            ASSERT_TRUE(file.ok());
            // Each source starts with a time reference of 172800000 samples; at 48000 a second
            // that is 3600 seconds, one hour.
            EXPECT_EQ(ReadTimeCode(file.get()).strings[0], "01:00:00:00") << source.name;
            const std::string title = "New Title";
            ASSERT_EQ(
                vfwSetMetaData(file.get(), FirstCharacterHigh("INAM"), title.data(), uint32_t(title.size())),
                kVfwOk)
                << source.name;
            // Ten hours is 36000 seconds, times 48000 gives the 1728000000 samples expected from
            // the peers below.
            const TimeCodeBlock block = BlockOf({"10:00:00:00", "25", "", "", ""});
            ASSERT_EQ(vfwAddTimeData(file.get(), &block), kVfwOk) << source.name;
            // An odd length: RIFF pads such a chunk to an even one, and the pad byte counts in the
            // RIFF size but not in the chunk's own.
            const Bytes note = {7, 7, 7};
            ASSERT_EQ(vfwSetMetaData(file.get(), FirstCharacterHigh("note"), note.data(), 3), kVfwOk)
                << source.name;
            char buffer[32];
            // Goes in as the buffer's capacity and comes back as the length of the item, which has
            // no terminator to rely on.
            uint32_t size = sizeof buffer;
            // The item was set under the FirstCharacterHigh form of the type and is fetched under
            // the StoredType form, so both must lead to the same item.
            ASSERT_EQ(vfwGetMetaData(file.get(), StoredType("INAM"), buffer, &size), kVfwOk) << source.name;
            EXPECT_EQ(std::string(buffer, size), title) << source.name;
            EXPECT_EQ(ReadTimeCode(file.get()).strings[0], "10:00:00:00") << source.name;
        }
        const Bytes after = wave_test::ReadFile(path);
        EXPECT_EQ(GetU32(after, 4), 0xFFFFFFFFu) << source.name << ": the 32-bit size changed";
        EXPECT_EQ(GetU64(after, 20), after.size() - 8) << source.name << ": ds64 RIFF size";
        EXPECT_EQ(GetU64(after, 28), dataSize) << source.name << ": ds64 data size";
        // These 20 bytes are the data size, the sample count and the table count, none of which a
        // metadata write may alter.
        EXPECT_TRUE(std::equal(before.begin() + 28, before.begin() + 48, after.begin() + 28)) << source.name;
        EXPECT_TRUE(RunQuietly("ffprobe -v error " + Quoted(path))) << source.name;
        // The comparison is skipped when the source could not be decoded before the edit.
        if (decoded) {
            EXPECT_TRUE(DecodeWithSndfile(path) == decoded) << source.name;
        }
        if (source.peersRead) {
            const auto tags = FfprobeTags(path);
            ASSERT_TRUE(tags) << source.name;
            EXPECT_EQ(tags->at("title"), "New Title") << source.name;
            EXPECT_EQ(tags->at("time_reference"), "1728000000") << source.name;
            const auto peer = ReadWithSndfileMetadata(path);
            ASSERT_TRUE(peer) << source.name;
            EXPECT_EQ(peer->title, "New Title") << source.name;
            EXPECT_EQ(peer->timeReference, 1728000000u) << source.name;
            EXPECT_TRUE(RunQuietly("sox " + Quoted(path) + " -n")) << source.name;
        }
    }
}

}  // namespace

namespace {

// An RF64 file of 5 GiB of audio (sparse on disk): the item lands past
// 2^32 and the ds64 RIFF size takes a value no 32-bit field holds.
TEST(Rf64Metadata, AppendsPastFourGiB) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("long.rf64");
    // 5368709120 bytes, above the 4294967295 that 32 bits can hold; at two bytes a sample that
    // makes 2684354560 samples.
    const uint64_t dataSize = uint64_t(5) << 30;
    Bytes head;
    wave_test::PutId(head, "RF64");
    wave_test::PutU32(head, 0xFFFFFFFF);
    wave_test::PutId(head, "WAVE");
    const Bytes fmt = Mono16Format(48000);
    // RIFF header, ds64 with an empty table, format chunk, data chunk header, then the audio.
    const uint64_t total = 12 + (8 + 28) + fmt.size() + 8 + dataSize;
    const Bytes ds64 = Ds64(total - 8, dataSize, dataSize / 2, {});
    head.insert(head.end(), ds64.begin(), ds64.end());
    head.insert(head.end(), fmt.begin(), fmt.end());
    wave_test::PutId(head, "data");
    wave_test::PutU32(head, 0xFFFFFFFF);
    ASSERT_TRUE(StoreFile(path, head));
    // Only the headers are stored; extending the file supplies the audio as zeros without writing
    // 5 GiB.
    ASSERT_EQ(truncate(path.c_str(), off_t(total)), 0);
    {
        KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
        const std::string title = "Long";
        ASSERT_EQ(
            vfwSetMetaData(file.get(), FirstCharacterHigh("INAM"), title.data(), uint32_t(title.size())),
            kVfwOk);
        const TimeCodeBlock block = BlockOf({"01:00:00:00", "25", "", "", ""});
        ASSERT_EQ(vfwAddTimeData(file.get(), &block), kVfwOk);
        EXPECT_EQ(ReadTimeCode(file.get()).strings[0], "01:00:00:00");
        char buffer[16];
        uint32_t size = sizeof buffer;
        ASSERT_EQ(vfwGetMetaData(file.get(), StoredType("INAM"), buffer, &size), kVfwOk);
        EXPECT_EQ(std::string(buffer, size), title);
    }
    // Just the first 48 bytes and the length are fetched, as loading the whole file would take
    // over 5 GiB of memory.
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // 12 bytes of RIFF header plus the 36 bytes of a ds64 chunk without table entries.
    uint8_t header[48];
    ASSERT_EQ(std::fread(header, 1, sizeof header, fp), sizeof header);
    std::fseek(fp, 0, SEEK_END);
    const uint64_t length = uint64_t(ftello(fp));
    std::fclose(fp);
    const Bytes h(header, header + sizeof header);
    // The file must have grown, and the ds64 RIFF size must follow its new length while the data
    // size stays as it was.
    EXPECT_GT(length, total);
    EXPECT_EQ(GetU64(h, 20), length - 8);
    EXPECT_EQ(GetU64(h, 28), dataSize);
    EXPECT_EQ(GetU32(h, 4), 0xFFFFFFFFu);
    EXPECT_TRUE(RunQuietly("ffprobe -v error " + Quoted(path)));
}

}  // namespace
