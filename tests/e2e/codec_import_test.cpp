// How compressed files behave across requests: positions, restarts, data
// that ends early, closing and reopening, and damaged files.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_references.h"

namespace wave_test {
namespace {

using wave_import::resOk;

// Frames [first, first + count) of a decode.
Pcm16 Slice(const Pcm16& pcm, int64_t first, int64_t count) {
    Pcm16 slice;
    slice.channels = pcm.channels;
    const auto begin = pcm.samples.begin() + first * pcm.channels;
    slice.samples.assign(begin, begin + count * pcm.channels);
    return slice;
}

void PatchU32(Bytes& file, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(value >> (8 * i));
}
std::size_t FmtBody(const Bytes& file) { return FindChunk(file, "fmt ")->bodyOffset; }
std::size_t DataBody(const Bytes& file) { return FindChunk(file, "data")->bodyOffset; }

// Frames per block of MS ADPCM: two in each channel's 7-byte header, then
// two per byte of codes shared among the channels.
int64_t MsAdpcmBlockFrames(const Bytes& file) {
    const std::size_t fmt = FmtBody(file);
    const uint16_t channels = GetU16(file, fmt + 2);
    return (GetU16(file, fmt + 12) - 7 * channels) * 2 / channels + 2;
}

class CodecImport : public CodecSession {
protected:
    // A stereo MS ADPCM file from sox, with its decode by libsndfile.
    void SetUp() override {
        CodecSession::SetUp();
        path_ = Encode("adpcm", 2, 22050, 40000, "sox {in} -e ms-adpcm {out}");
        ASSERT_FALSE(path_.empty());
        std::optional<Pcm16> reference = DecodeWithSndfile(path_);
        ASSERT_TRUE(reference.has_value());
        reference_ = *reference;
    }

    std::string path_;
    Pcm16 reference_;
};

// Compressed files are read in order: a request for frame 0 restarts, and
// every other position continues where the last request ended.
TEST_F(CodecImport, PositionsContinueOrRestart) {
    struct Step {
        int64_t position;
        uint32_t frames;
        int64_t expectedFirst;
    };
    const Step steps[] = {
        {0, 3000, 0},     {5000, 2000, 3000}, {-1, 1500, 5000},
        {0, 700, 0},  // after blocks past block 0: block 0 is found again
        {123, 9000, 700}, {1, 1, 9700},       {0, 20000, 0},
    };
    int32_t described = -1;
    auto file = OpenFile(path_, &described);
    ASSERT_EQ(described, resOk);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        Pcm16 got;
        ASSERT_EQ(ImportPcm(*file, step.position, step.frames, got), resOk);
        EXPECT_EQ(FirstDifference(got, Slice(reference_, step.expectedFirst, step.frames)), -1);
    }
}

TEST_F(CodecImport, DecodesPastSixtyAndOneHundredTwentyBlocks) {
    // 64-byte blocks of 116 frames: 350 blocks, so the block table grows
    // from 60 entries five times. (At 48 kHz the byte rate of 16000 that
    // ffmpeg writes understates the data, so no frame is cut off.)
    const std::string path = Encode("small_blocks", 1, 48000, 40600,
                                    "ffmpeg -v error -nostdin -y -i {in} -c:a adpcm_ms -block_size 64 {out}");
    ASSERT_FALSE(path.empty());
    const std::optional<Pcm16> reference = DecodeWithSndfile(path);
    ASSERT_TRUE(reference.has_value());
    ASSERT_EQ(MsAdpcmBlockFrames(ReadFile(path)), 116);
    ASSERT_GE(reference->frames(), 350 * 116);
    int32_t described = -1;
    auto file = OpenFile(path, &described);
    ASSERT_EQ(described, resOk);
    Pcm16 got;
    ASSERT_EQ(ImportNextPcm(*file, reference->frames(), 4000, got), resOk);
    EXPECT_EQ(FirstDifference(got, *reference), -1);
    // A restart walks the grown table back to block 0.
    ASSERT_EQ(file->Rewind(), resOk);
    Pcm16 again;
    ASSERT_EQ(ImportNextPcm(*file, 30000, 30000, again), resOk);
    EXPECT_EQ(FirstDifference(again, *reference), -1);
}

// Data that ends before the length the format promises: the request is
// completed with zeros and succeeds, and so do the requests after it.
TEST_F(CodecImport, DataEndingEarlyEndsWithZeros) {
    const Bytes original = ReadFile(path_);
    const int64_t blockFrames = MsAdpcmBlockFrames(original);
    const uint16_t blockAlign = GetU16(original, FmtBody(original) + 12);
    const int64_t cutBlockBytes = 100;  // of block 10: its 14-byte header and 86 of codes
    struct Case {
        const char* name;
        Bytes file;
        int64_t framesAsDecoded;  // frames equal to the undamaged file's
        int64_t silentFrom;
    };
    Case cases[] = {
        // Half the byte rate: the length estimated from it doubles.
        {"byte_rate_overstates_length", original, reference_.frames(), reference_.frames()},
        // The data chunk's size still names every block, the file ends 100
        // bytes into block 10: the ten whole blocks are the file's audio, and
        // the cut block is not made whole with invented samples.
        {"data_cut_inside_block_10", original, 10 * blockFrames, 10 * blockFrames},
        // A chunk after the data, and a length that reaches past the data:
        // the chunk's bytes are not audio, so nothing follows the last block.
        {"chunk_after_data", original, reference_.frames(), reference_.frames()},
    };
    PatchU32(cases[0].file, FmtBody(original) + 8, GetU32(original, FmtBody(original) + 8) / 2);
    // The length comes from a "fact" chunk before the byte rate (and a count
    // the blocks cannot hold is not taken): without one, the estimate counts.
    auto dropFact = [&](Bytes& f) {
        if (auto fact = FindChunk(original, "fact")) std::memcpy(&f[fact->bodyOffset - 8], "junk", 4);
    };
    dropFact(cases[0].file);
    cases[1].file.resize(DataBody(original) + 10 * blockAlign + cutBlockBytes);
    {
        Bytes& f = cases[2].file;
        ASSERT_EQ(f.size(), DataBody(original) + FindChunk(original, "data")->size) << "data ends the file";
        if (f.size() & 1) f.push_back(0);
        const Bytes trailer = Chunk("zzzz", Bytes(8192, 0x5A));
        f.insert(f.end(), trailer.begin(), trailer.end());
        PatchU32(f, 4, uint32_t(f.size() - 8));
        PatchU32(f, FmtBody(original) + 8, GetU32(original, FmtBody(original) + 8) / 2);
        dropFact(f);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = File(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteFile(damaged, c.file));
        int32_t described = -1;
        auto file = OpenFile(damaged, &described);
        ASSERT_EQ(described, resOk);
        const int64_t promised = file->Info().frameCount;
        ASSERT_GE(promised, c.silentFrom);

        Pcm16 got;
        ASSERT_EQ(ImportPcm(*file, 0, uint32_t(promised), got), resOk);
        EXPECT_EQ(FirstDifference(got, Slice(reference_, 0, c.framesAsDecoded)), -1);
        const std::vector<int16_t> tail(got.samples.begin() + c.silentFrom * 2, got.samples.end());
        EXPECT_EQ(tail, std::vector<int16_t>(tail.size(), 0));
        // The next request continues at the end and gets zeros.
        Pcm16 after;
        ASSERT_EQ(ImportPcm(*file, -1, 500, after), resOk);
        EXPECT_EQ(after.samples, std::vector<int16_t>(1000, 0));
    }
}

// What a host does after it closed a file whose description it kept: it
// opens the file again and imports with the new reader and the old record.
int32_t ImportThroughReader(const host_app::ModuleLibrary& module, host_app::Host& host, void* reader,
                            void* privateData, uint32_t frames, int channels, Pcm16& out) {
    std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
    std::vector<float*> pointers;
    for (std::vector<float>& channel : planar) pointers.push_back(channel.data());
    wave_import::ImportAudioRecord record{};
    record.frameCount = frames;
    record.buffers = pointers.data();
    record.privateData = privateData;
    const int32_t result = module.Call(wave_import::selImportAudioNext, host.Parms(), reader, &record);
    out.channels = channels;
    if (result == resOk && !AppendPcm16(planar, frames, out)) return -1;
    return result;
}

TEST_F(CodecImport, ClosingAndImportingAgainReopensTheStream) {
    // ADPCM blocks decode on their own, G.711 codes too: exact after the
    // reopen, whose first request continues inside the decoded step that
    // was current at the close. MPEG frames
    // lean on the frames before them (bit reservoir, overlap of the
    // transform), and the first conversion after the reopen starts with a
    // fresh decoder: the frames that differ form one run of at most three
    // MPEG frames, after the point of the reopen; every other frame is
    // within 1 of the reference.
    constexpr int64_t kMpegFreshStartFrames = 3 * 1152;
    const struct {
        const char* name;
        const char* command;
        bool mpeg;
    } cases[] = {
        {"msadpcm", "sox {in} -e ms-adpcm {out}", false},
        {"alaw", "sox {in} -e a-law {out}", false},
        {"mp3", "ffmpeg -v error -nostdin -y -i {in} -c:a libmp3lame -b:a 128k {out}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Encode(c.name, 2, 44100, 100000, c.command);
        ASSERT_FALSE(path.empty());
        const std::optional<Pcm16> reference =
            c.mpeg ? DecodeWithFfmpeg(path, File("reference.raw"), 2) : DecodeWithSndfile(path);
        ASSERT_TRUE(reference.has_value());

        int32_t described = -1;
        auto first = OpenFile(path, &described);
        ASSERT_EQ(described, resOk);
        Pcm16 got;
        constexpr uint32_t kBeforeClose = 40000;
        ASSERT_EQ(ImportNextPcm(*first, kBeforeClose, 10000, got), resOk);
        ASSERT_EQ(first->Close(), resOk);
        // A closed file has no reader to import through.
        std::vector<std::vector<float>> unused;
        EXPECT_EQ(first->ImportNext(100, unused), wave_import::resNotOpen);

        host_app::ImportedFile second(host(), module());
        ASSERT_EQ(second.Open(path), resOk);
        Pcm16 after;
        ASSERT_EQ(
            ImportThroughReader(module(), host(), second.Reader(), first->PrivateData(), 50000, 2, after),
            resOk);
        got.samples.insert(got.samples.end(), after.samples.begin(), after.samples.end());
        ASSERT_LE(got.frames(), reference->frames());

        const int tolerance = c.mpeg ? 1 : 0;
        int64_t firstOff = -1;
        int64_t lastOff = -1;
        for (std::size_t i = 0; i < got.samples.size(); ++i) {
            if (std::abs(got.samples[i] - reference->samples[i]) > tolerance) {
                if (firstOff < 0) firstOff = int64_t(i / 2);
                lastOff = int64_t(i / 2);
            }
        }
        if (!c.mpeg) {
            EXPECT_EQ(firstOff, -1);
            continue;
        }
        if (firstOff >= 0) {
            EXPECT_GE(firstOff, kBeforeClose);
            EXPECT_LT(lastOff - firstOff, kMpegFreshStartFrames);
        }
    }
}

}  // namespace
}  // namespace wave_test
