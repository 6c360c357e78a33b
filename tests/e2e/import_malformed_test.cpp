// Damaged and hostile files: each gets a result code, and whatever is
// described reads without a crash, a hang or a read outside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import_support.h"

namespace wave_test {
namespace {

using namespace wave_import;

// A 16-bit sample of the stored bytes.
float StoredSample(const Bytes& file, std::size_t at) {
    // The bytes are little-endian, and the cast to int16_t restores the sign: 00 80 becomes -32768
    // and gives -1.0. Dividing by a power of two is exact, so callers may compare floats with
    // ASSERT_EQ. The caller keeps at + 1 inside the file.
    return float(int16_t(uint16_t(file[at] | (file[at + 1] << 8)))) / 32768.0f;
}

// Turns a byte vector into a file on disk and a described import. The opened file is handed back
// even when Describe refuses it, so a test can check what a refusal leaves behind.
class ImportMalformedTest : public ImportSession {
protected:
    // Writes bytes to a file, opens and describes it.
    int32_t Describe(const Bytes& bytes, std::unique_ptr<host_app::ImportedFile>* out) {
        // The counter gives damaged0.wav, damaged1.wav and so on, so no call writes over a file
        // that an earlier call in the same test opened.
        const std::string path = scratch_.File("damaged" + std::to_string(count_++) + ".wav");
        EXPECT_TRUE(WriteFile(path, bytes));
        *out = OpenFile(path);
        return (*out)->Describe();
    }
    int count_ = 0;
};

// Cut after every byte of a file that ffmpeg wrote (format, LIST, data).
TEST_F(ImportMalformedTest, AFileCutAnywhereIsRefusedOrReadsWhatItHolds) {
    const std::string source = scratch_.File("source.wav");
    // The tone is kept very short because the loop below writes and opens one file for each byte
    // of it.
    ASSERT_TRUE(RunQuietly(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=f=997:d=0.0068' -ac 2 -c:a pcm_s16le '" +
        source + "'"));
    const Bytes full = ReadFile(source);
    const auto stored = ReadStoredFormat(source);
    ASSERT_TRUE(stored.has_value());
    const std::size_t dataOffset = stored->dataOffset;
    // A frame is two channels of two bytes.
    const uint32_t frames = stored->dataSize / 4;
    ASSERT_GT(frames, 100u);
    // 44 is where the audio would start with a format chunk alone: 12 bytes of RIFF header, 8 + 16
    // of format chunk and 8 of data header.
    ASSERT_GT(dataOffset, 44u) << "the LIST chunk before the data is part of what is cut";

    // The bound is inclusive, so the run goes from an empty file to the complete one.
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::unique_ptr<host_app::ImportedFile> file;
        const int32_t result = Describe(Bytes(full.begin(), full.begin() + cut), &file);
        // The format body ends at 36; the data chunk is found once its header is whole.
        const int32_t expected = cut < 20           ? resChunkMissing
                                 : cut < 36         ? resFileUnreadable
                                 : cut < dataOffset ? resChunkMissing
                                                    : resOk;
        ASSERT_EQ(result, expected);
        if (result != resOk) {
            ASSERT_EQ(file->PrivateData(), nullptr);
            continue;
        }
        // Only the whole frames the file holds: none is made up of the bytes
        // that are missing.
        const uint32_t present = std::min<uint32_t>(frames, uint32_t(cut - dataOffset) / 4);
        // A partial frame is dropped: a cut 7 bytes into the audio leaves 7 / 4 = 1 frame.
        ASSERT_EQ(int64_t{file->Info().frameCount}, int64_t(present));
        std::vector<std::vector<float>> out;
        // The request is the same for each cut and runs five frames past even the complete file,
        // so it must succeed and fill the remainder with silence.
        ASSERT_EQ(file->Import(0, frames + 5, out), resOk);
        for (uint32_t f = 0; f < frames + 5; ++f) {
            for (uint32_t c = 0; c < 2; ++c) {
                const float want = f < present ? StoredSample(full, dataOffset + 4 * f + 2 * c) : 0.0f;
                ASSERT_EQ(out[c][f], want) << "frame " << f << " channel " << c;
            }
        }
    }
}

// The valid format that DamageCases copies before breaking a field in the copy.
Format Stereo16() {
    Format f;
    f.tag = 1;
    f.channels = 2;
    f.rate = 44100;
    f.bits = 16;
    return f;
}

// Interleaved stereo in which sample i is the upper half of a wrapping 32-bit product: 0, 40503,
// 15470 for i = 0, 1, 2. Neighbours differ widely, so a read that is shifted by a sample or swaps
// channels shows up. The test below recomputes the same formula, so the two must change together.
Bytes Frames(uint32_t n) {
    Bytes b;
    for (uint32_t i = 0; i < 2 * n; ++i) PutU16(b, uint16_t(i * 2654435761u >> 16));
    return b;
}

// sizeField is 64 bits wide so that the default -1 stays distinct from 0xFFFFFFFF, which one case
// passes as a real size.
Bytes Riff(const std::vector<Bytes>& chunks, int64_t sizeField = -1) {
    return List("RIFF", "WAVE", chunks, sizeField);
}

struct DamageCase {
    const char* name;
    Bytes file;
    int32_t result;
    // Stays 0 for refused files, where the test never reads it.
    int64_t frames;  // when described
};

std::vector<DamageCase> DamageCases() {
    const Bytes fmt = Chunk("fmt ", FmtBody(Stereo16()));
    const Bytes data = Frames(1000);
    Bytes oddFmt = FmtBody(Stereo16());
    // The body is now 17 bytes long. RIFF starts chunks at even offsets, so a reader has to round
    // up to 18 to find the data chunk.
    oddFmt.push_back(0x55);
    Format noRate = Stereo16();
    noRate.rate = 0;
    Format noChannels = Stereo16();
    noChannels.channels = 0;
    // Set by hand to the two channels of two bytes that the data really has, which leaves the
    // channel count as the field at fault.
    noChannels.blockAlign = 4;
    Format extensible = Stereo16();
    extensible.tag = 0xFFFE;
    extensible.extension = ExtensibleExtension(16, 0x3, 1);
    Bytes extensibleCut = FmtBody(extensible);
    // 18 bytes are the 16 common ones and the extension's length field, so the tag still announces
    // an extension that is not there.
    extensibleCut.resize(18);
    // Not the base GUID that codec tags are put into.
    Format unknownSub = extensible;
    unknownSub.extension = ExtensibleExtension(16, 0x3, 0x55);
    // This byte lies in the GUID but behind the two that carry the codec tag, so a reader that
    // compares only the tag would miss the change.
    unknownSub.extension[12] = 0x77;
    Bytes zeros = Riff({});
    // Read as chunks, the zeros are 8192 headers of size 0. A walk that advanced by the size alone
    // would never end.
    zeros.resize(zeros.size() + 65536, 0);

    // An oversized data chunk is accepted, since the audio can be limited to the end of the file.
    // The same damage in a chunk ahead of the data hides the data chunk and gives resChunkMissing.
    // A wrong RIFF size changes nothing.
    std::vector<DamageCase> cases = {
        // A size written before the length was known: the frames the file holds.
        {"data size past the end", Riff({fmt, Chunk("data", data, 0x7FFFFFF0)}), resOk, 1000},
        {"largest data size", Riff({fmt, Chunk("data", data, 0xFFFFFFFF)}), resOk, 1000},
        {"odd data size", Riff({fmt, Chunk("data", Bytes(data.begin(), data.begin() + 4001))}), resOk, 1000},
        {"odd format size", Riff({Chunk("fmt ", oddFmt), Chunk("data", data)}), resOk, 1000},
        {"RIFF size 0", Riff({fmt, Chunk("data", data)}, 0), resOk, 1000},
        {"RIFF size past the end", Riff({fmt, Chunk("data", data)}, 0xFFFFFFFF), resOk, 1000},
        {"LIST size below its type",
         Riff({fmt, Chunk("LIST", Bytes{'I', 'N', 'F', 'O'}, 2), Chunk("data", data)}), resOk, 1000},
        {"zero sample rate", Riff({Chunk("fmt ", FmtBody(noRate)), Chunk("data", data)}), resZeroSampleRate,
         0},
        {"zero channels", Riff({Chunk("fmt ", FmtBody(noChannels)), Chunk("data", data)}),
         resUnsupportedFormat, 0},
        {"no format chunk", Riff({Chunk("fmx ", FmtBody(Stereo16())), Chunk("data", data)}), resChunkMissing,
         0},
        {"no data chunk", Riff({fmt, Chunk("dat ", data)}), resChunkMissing, 0},
        {"format size past the end",
         Riff({Chunk("fmt ", FmtBody(Stereo16()), 0xFFFFFFF0), Chunk("data", data)}), resChunkMissing, 0},
        {"chunk of the largest size before the data",
         Riff({fmt, Chunk("junk", Bytes(4, 0), 0xFFFFFFFF), Chunk("data", data)}), resChunkMissing, 0},
        {"RIFF of zeros", zeros, resChunkMissing, 0},
        {"empty file", Bytes{}, resChunkMissing, 0},
        {"extensible extension cut off", Riff({Chunk("fmt ", extensibleCut), Chunk("data", data)}),
         resUnsupportedFormat, 0},
        {"extensible of unknown sub-format", Riff({Chunk("fmt ", FmtBody(unknownSub)), Chunk("data", data)}),
         resUnsupportedFormat, 0},
    };
    return cases;
}

TEST_F(ImportMalformedTest, DamagedStructuresGetTheirResultCodes) {
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<host_app::ImportedFile> file;
        ASSERT_EQ(Describe(c.file, &file), c.result);
        if (c.result != resOk) {
            EXPECT_EQ(file->PrivateData(), nullptr);
            continue;
        }
        EXPECT_EQ(int64_t{file->Info().frameCount}, c.frames);
        // The stored frames, and silence where the claimed frames go past the
        // end of the file.
        auto expected = [](int64_t frame, int channel) {
            // Frame 0, channel 1 is sample 1: 40503 read as signed is -25033, or about -0.76.
            return frame < 1000
                       ? float(int16_t(uint16_t(uint32_t(2 * frame + channel) * 2654435761u >> 16))) /
                             32768.0f
                       : 0.0f;
        };
        // With 1000 frames, the start at 995 gets 5 stored frames and 15 silent ones, and the one
        // at 990 gets ten of each.
        for (int64_t start : {int64_t(0), int64_t(995), c.frames - 10}) {
            std::vector<std::vector<float>> out;
            ASSERT_EQ(file->Import(start, 20, out), resOk) << "at " << start;
            for (int channel = 0; channel < 2; ++channel) {
                for (int64_t i = 0; i < 20; ++i) {
                    const float want = start + i < c.frames ? expected(start + i, channel) : 0.0f;
                    ASSERT_EQ(out[channel][i], want) << "frame " << start + i;
                }
            }
        }
    }
}

// The 64-bit form of the header, with every 32-bit size 0xFFFFFFFF.
TEST_F(ImportMalformedTest, AnRf64FileIsReadByItsDs64Sizes) {
    const std::string path = scratch_.File("big.wav");
    // The option makes ffmpeg write the 64-bit header even for a file this small.
    ASSERT_TRUE(RunQuietly(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=d=0.1' -rf64 always -c:a pcm_s16le '" + path +
        "'"));
    auto file = OpenFile(path);
    EXPECT_EQ(file->Describe(), resOk);
    // ffmpeg's sine source runs at 44100 Hz by default, so 0.1 seconds are 4410 frames.
    EXPECT_EQ(int64_t{file->Info().frameCount}, 4410);
}

}  // namespace
}  // namespace wave_test
