// MPEG audio in files cut part-way through a frame before they were opened,
// as a copy or a download that stopped leaves them: the length counts the
// frames the file holds whole, as ffprobe lists them, and the audio is
// ffmpeg's decode of the same cut file.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec_references.h"
#include "tool_runner.h"

namespace wave_test {
namespace {

using wave_import::resOk;

// A frame of MPEG-1 layer 3 holds 1152 frames of audio.
constexpr int64_t kFramesPerMpegFrame = 1152;
// libmpg123 and ffmpeg round some samples to neighbouring 16-bit values.
constexpr int kMpegTolerance = 1;

struct Packet {
    uint64_t position;
    uint64_t size;
};

// The MPEG frames of a file as ffprobe's parser finds them.
std::vector<Packet> ProbePackets(const std::string& path) {
    const ToolOutput probe =
        RunCapturing("ffprobe -v error -show_entries packet=size,pos -of csv=p=0 " + Quoted(path));
    std::vector<Packet> packets;
    if (probe.exitCode != 0) return packets;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        Packet p{};
        char comma = 0;
        std::istringstream fields(line);
        if (fields >> p.size >> comma >> p.position && comma == ',') packets.push_back(p);
    }
    return packets;
}

struct Writer {
    const char* name;
    const char* command;
};

#define FF "ffmpeg -v error -nostdin -y -i {in} -c:a libmp3lame "
const Writer kWriters[] = {
    {"cbr", FF "-b:a 128k {out}"},
    {"cbr to a pipe", "(" FF "-b:a 128k -f wav pipe:1 > {out})"},
    {"vbr to a pipe", "(" FF "-q:a 2 -f wav pipe:1 > {out})"},
};
#undef FF

class CodecMpegCut : public CodecSession {};

TEST_F(CodecMpegCut, ACutFrameIsNeitherCountedNorDelivered) {
    std::mt19937 random(20240601);
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string path = Encode("mp3", 2, 44100, 80000, w.command);
        ASSERT_FALSE(path.empty());
        const Bytes whole = ReadFile(path);
        const std::vector<Packet> packets = ProbePackets(path);
        ASSERT_GT(packets.size(), 30u);
        const auto data = FindChunk(whole, "data");
        ASSERT_TRUE(data.has_value());

        for (int round = 0; round < 12; ++round) {
            // Anywhere past the first few frames, never at the very end.
            std::uniform_int_distribution<std::size_t> at(data->bodyOffset + 2000, whole.size() - 2);
            const std::size_t cut = at(random);
            SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
            const std::string cutPath = File("cut.wav");
            ASSERT_TRUE(WriteFile(cutPath, Bytes(whole.begin(), whole.begin() + cut)));
            int64_t wholeFrames = 0;
            for (const Packet& p : packets) wholeFrames += p.position + p.size <= cut ? 1 : 0;

            const std::optional<Pcm16> reference = DecodeWithFfmpeg(cutPath, File("cut.raw"), 2);
            ASSERT_TRUE(reference.has_value());
            int32_t described = -1;
            auto file = OpenFile(cutPath, &described);
            ASSERT_EQ(described, resOk);
            const int64_t counted = file->Info().frameCount;
            EXPECT_EQ(counted, wholeFrames * kFramesPerMpegFrame);
            // ffmpeg conceals a cut frame it can read the header of.
            ASSERT_GE(reference->frames(), counted);

            Pcm16 got;
            const uint32_t past = 200;
            ASSERT_EQ(ImportPcm(*file, 0, uint32_t(counted) + past, got), resOk);
            for (std::size_t i = 0; i < std::size_t(counted) * 2; ++i) {
                ASSERT_LE(std::abs(got.samples[i] - reference->samples[i]), kMpegTolerance)
                    << "frame " << i / 2 << " of " << counted;
            }
            const std::vector<int16_t> tail(got.samples.begin() + counted * 2, got.samples.end());
            EXPECT_EQ(tail, std::vector<int16_t>(2 * past, 0)) << "past the count";
        }
    }
}

}  // namespace
}  // namespace wave_test
