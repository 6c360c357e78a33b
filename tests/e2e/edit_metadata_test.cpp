// Metadata through the module: the byte order of the type on the way in and
// out, the chunk it lands in, the size cell, and the audio left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "corvex/time_code.h"
#include "edit_audio_readers.h"
#include "edit_session.h"
#include "edit_test_files.h"

namespace wave_test {
namespace {

using namespace wave_import;

// The type as the host stores it: the four characters in memory order.
uint32_t StoredType(const char (&code)[5]) {
    uint32_t type;
    std::memcpy(&type, code, 4);
    return type;
}

class EditMetadata : public EditSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EditSession::SetUp());
        path_ = dir_.File("notes.wav");
        ASSERT_TRUE(wave_test::RunQuietly(
            "ffmpeg -v error -nostdin -y -f lavfi -i 'anoisesrc=d=1:r=22050:a=0.5' -ac 2 "
            "-c:a pcm_s16le " +
            Quoted(path_)));
    }

    int32_t Set(host_app::ImportedFile& file, uint32_t type, Bytes data) {
        MetadataRecord r{};
        r.valid = kRecordValid;
        r.type = type;
        r.size = uint32_t(data.size());
        r.buffer = data.data();
        return Call(selSetMetaData, file.Reader(), &r);
    }
    // The record after the call; buffer holds capacity bytes.
    int32_t Get(host_app::ImportedFile& file, uint32_t type, Bytes& buffer, uint32_t* size) {
        MetadataRecord r{};
        r.valid = kRecordValid;
        r.type = type;
        r.size = uint32_t(buffer.size());
        r.buffer = buffer.data();
        const int32_t result = Call(selGetMetaData, file.Reader(), &r);
        *size = r.size;
        return result;
    }

    std::string path_;
};

TEST_F(EditMetadata, TypeBytesNameTheStoredChunkBothWays) {
    const std::optional<AudioSnapshot> snapshot = SnapshotAudio(path_, dir_.File("before.raw"));
    ASSERT_TRUE(snapshot);
    const SndAudio& before = snapshot->sndfile;
    const Bytes item = {'h', 'e', 'l', 'l', 'o', ' ', 0, 1, 2, 0xFF, 0x80};
    {
        int32_t described = 0;
        auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
        ASSERT_EQ(described, resOk);
        // Host bytes 61 62 63 64: set passes 0x61626364, the library's
        // "first character high" form, so the chunk is "abcd".
        ASSERT_EQ(Set(*file, StoredType("abcd"), item), kVfwOk);
    }
    const Bytes stored = ReadFile(path_);
    const auto chunk = FindChunk(stored, "abcd");
    ASSERT_TRUE(chunk) << "no chunk \"abcd\" in the file";
    EXPECT_FALSE(FindChunk(stored, "dcba"));
    EXPECT_TRUE(Bytes(stored.begin() + chunk->bodyOffset, stored.begin() + chunk->bodyOffset + chunk->size) ==
                item);

    // Get passes the same host bytes as stored, 0x64636261: the same chunk.
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described);
    ASSERT_EQ(described, resOk);
    Bytes buffer(64, 0xCC);
    uint32_t size = 0;
    ASSERT_EQ(Get(*file, StoredType("abcd"), buffer, &size), kVfwOk);
    ASSERT_EQ(size, item.size());
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + size) == item);

    EXPECT_TRUE(AudioLeftAlone(path_, *snapshot, dir_.File("after.raw")));
    std::vector<std::vector<float>> audio;
    ASSERT_EQ(file->Import(0, uint32_t(before.frames), audio), resOk);
    for (int64_t i = 0; i < before.frames; i += 331) {
        EXPECT_EQ(double(audio[0][i]), before.samples[2 * i]) << "frame " << i;
    }
}

// The size cell starts as the room the host gave: a buffer too small for the
// item is refused by the library and the item's size reported back.
TEST_F(EditMetadata, SizeCellCarriesTheHostsRoom) {
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
    ASSERT_EQ(described, resOk);
    const Bytes item(100, 0x42);
    ASSERT_EQ(Set(*file, StoredType("wxyz"), item), kVfwOk);

    Bytes small(10, 0xCC);
    uint32_t size = 0;
    EXPECT_EQ(Get(*file, StoredType("wxyz"), small, &size), kVfwBufferTooSmall);
    EXPECT_EQ(size, item.size());
    EXPECT_TRUE(small == Bytes(10, 0xCC));

    Bytes exact(100, 0);
    ASSERT_EQ(Get(*file, StoredType("wxyz"), exact, &size), kVfwOk);
    EXPECT_TRUE(exact == item);

    Bytes none(16, 0);
    EXPECT_EQ(Get(*file, StoredType("none"), none, &size), kVfwNotFound);
}

TEST_F(EditMetadata, RefusalsMakeNoLibraryCall) {
    const Bytes original = ReadFile(path_);
    int32_t described = 0;
    auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
    ASSERT_EQ(described, resOk);
    Bytes data = {1, 2, 3, 4};
    for (uint32_t selector : {uint32_t(selGetMetaData), uint32_t(selSetMetaData)}) {
        MetadataRecord zero{};
        zero.type = StoredType("abcd");
        zero.size = 4;
        zero.buffer = data.data();
        EXPECT_EQ(Call(selector, file->Reader(), &zero), resNoMetadata) << selector;
        EXPECT_EQ(zero.size, 4u);
        MetadataRecord valid = zero;
        valid.valid = kRecordValid;
        EXPECT_EQ(Call(selector, reinterpret_cast<void*>(uintptr_t(kNoReader)), &valid), resFileUnreadable);
        EXPECT_EQ(Call(selector, nullptr, &valid), resFileUnreadable);
        EXPECT_EQ(valid.size, 4u);
    }
    EXPECT_TRUE(data == Bytes({1, 2, 3, 4}));
    file.reset();
    EXPECT_TRUE(ReadFile(path_) == original);
}

// INFO codes name the items of the LIST INFO chunk: the title that ffprobe
// and libsndfile show, read and replaced through the selectors.
TEST_F(EditMetadata, InfoCodesReadAndWriteTheTagsOtherProgramsShow) {
    ASSERT_TRUE(
        wave_test::RunQuietly("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=0.5:r=22050' -c:a pcm_s16le "
                              "-metadata title='Old Title' -metadata artist='The Band' " +
                              Quoted(path_)));
    const auto before = ReadWithSndfile(path_);
    ASSERT_TRUE(before);
    {
        int32_t described = 0;
        auto file = OpenDescribed(path_, &described, /*readWrite=*/true);
        ASSERT_EQ(described, resOk);
        Bytes buffer(64);
        uint32_t size = 0;
        ASSERT_EQ(Get(*file, StoredType("INAM"), buffer, &size), resOk);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), "Old Title");
        const std::string title = "New Title";
        ASSERT_EQ(Set(*file, StoredType("INAM"), Bytes(title.begin(), title.end())), resOk);
        ASSERT_EQ(Get(*file, StoredType("INAM"), buffer, &size), resOk);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), title);
    }
    EXPECT_EQ(FfprobeTag(path_, "title", dir_.File("probe.txt")), "New Title");
    EXPECT_EQ(FfprobeTag(path_, "artist", dir_.File("probe.txt")), "The Band");
    const auto after = ReadWithSndfile(path_);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->samples == before->samples);
}

}  // namespace
}  // namespace wave_test
