// wavhost repair on what real writers leave: ffmpeg and espeak-ng writing
// to a pipe, a copy cut part-way through IMA ADPCM blocks, an ID3v1 tag
// after the audio. Before the repair an edit is refused in words that say
// why; after it the edit works and every peer reads the same audio. And
// info shows the metadata of files the module cannot decode.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sndfile_reader.h"
#include "wav_builder.h"
#include "wavhost_run.h"

namespace {

using wave_test::Quoted;
using wavhost_test::ToolRun;

// Runs the repair command on WAVE files whose sizes or formats are unusual and judges the result
// through peers. Each test makes a file with an outside writer or byte by byte, runs wavhost
// through the inherited Tool, and compares exit codes, messages and file bytes. The helpers give
// ffmpeg's and ffprobe's view of the same file, so a sample list taken before a repair can be held
// against one taken after it.
class WavhostRepair : public wavhost_test::WavhostRun {
protected:
    std::string FfprobeTitle(const std::string& path) const {
        // nk=1 leaves out the key, so the output is the bare value and a newline, which the loop
        // strips. A file without a title gives an empty string.
        std::string out =
            Shell("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + Quoted(path))
                .out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Interleaved 16-bit samples as ffmpeg decodes them.
    std::vector<int16_t> FfmpegSamples(const std::string& path) const {
        const std::string raw = Path("ffmpeg.raw");
        // Each call overwrites the same ffmpeg.raw through -y. Earlier results stay valid because
        // the samples have been copied into a vector by then.
        Make("ffmpeg -v error -nostdin -y -i " + Quoted(path) + " -f s16le " + Quoted(raw));
        const wave_test::Bytes bytes = wave_test::ReadFile(raw);
        // Two little-endian bytes make one sample: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes
        // -1 through the cast. The division drops an odd last byte.
        std::vector<int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return samples;
    }
};

TEST_F(WavhostRepair, StreamedAndCutFilesTakeEditsAfterRepair) {
    struct Writer {
        const char* name;
        const char* command;  // writes standard output
        uint32_t keepBytes;   // 0: the whole stream, else its first bytes
        // Bytes per PCM frame, for example 2 channels * 2 bytes = 4. Zero marks block-compressed
        // audio, for which the checks below allow for a lost last block.
        uint32_t blockAlign;
    };
    const Writer writers[] = {
        {"ffmpeg pipe", "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.5 -ac 2 -c:a pcm_s16le -f wav pipe:1",
         0, 4},
        {"ffmpeg RF64 pipe", "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.3 -rf64 always -f wav pipe:1", 0,
         2},
        {"espeak-ng stdout", "espeak-ng --stdout 'the archive takes it'", 0, 2},
        {"ffmpeg pipe cut in the audio",
         "ffmpeg -v error -nostdin -f lavfi -i sine=d=1 -c:a pcm_s24le -f wav pipe:1", 20001, 3},
        {"IMA ADPCM pipe cut in a block",
         "ffmpeg -v error -nostdin -f lavfi -i sine=d=2 -c:a adpcm_ima_wav -f wav pipe:1", 9000, 0},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string path = Path("stream.wav");
        // With keepBytes 9000 the line reads "... | head -c 9000 > path". A pipeline's status is
        // that of its last command, so a writer stopped by head's early exit does not fail Make.
        Make(std::string(w.command) + (w.keepBytes ? " | head -c " + std::to_string(w.keepBytes) : "") +
             " > " + Quoted(path));
        // Taken before any wavhost run, because the repair changes the file in place and this is
        // what its result is measured against.
        const std::vector<int16_t> peerBefore = FfmpegSamples(path);

        ToolRun run = Tool("meta " + Quoted(path) + " --set title --text 'Take 1'");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("'wavhost repair " + path + "' mends the sizes"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("the data size"), std::string::npos) << run.err;

        run = Tool("timecode " + Quoted(path) + " --tape REEL1");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("mends the sizes"), std::string::npos) << run.err;

        run = Tool("repair " + Quoted(path));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("repaired"), std::string::npos) << run.out;
        // A second repair finds nothing and still exits 0, so repairing is idempotent and a sound
        // file is not an error.
        run = Tool("repair " + Quoted(path));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("nothing to repair"), std::string::npos) << run.out;

        run = Tool("meta " + Quoted(path) + " --set title --text 'Take 1'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(FfprobeTitle(path), "Take 1");
        const auto info = nlohmann::json::parse(Tool("info --json " + Quoted(path)).out);
        EXPECT_TRUE(info.at("warnings").empty()) << info.at("warnings");
        const uint32_t align = w.blockAlign ? w.blockAlign : info.at("block_align").get<uint32_t>();
        wave_test::SndfileReader sndfile(path);
        ASSERT_TRUE(sndfile.ok());
        // Every whole frame or block stays: the peers decode what they
        // decoded from the stream (ffmpeg decodes none of an RF64 stream),
        // up to a last block cut short, and agree with each other.
        const std::vector<int16_t> peerAfter = FfmpegSamples(path);
        ASSERT_FALSE(peerAfter.empty());
        if (!peerBefore.empty()) {
            // Checked with ASSERT because std::equal below walks peerBefore for the length of
            // peerAfter.
            ASSERT_LE(peerAfter.size(), peerBefore.size());
            EXPECT_TRUE(std::equal(peerAfter.begin(), peerAfter.end(), peerBefore.begin()));
        }
        if (w.blockAlign != 0) {
            if (!peerBefore.empty()) EXPECT_EQ(peerAfter.size(), peerBefore.size());
            EXPECT_EQ(sndfile.Read<short>(), peerAfter);
        } else {
            // Four-bit mono samples pack two to a byte, so a block of align bytes holds fewer than
            // align * 2 samples: under 2048 for 1024 bytes. The loss must therefore stay below one
            // block.
            EXPECT_LT(peerBefore.size() - peerAfter.size(), align * 2);
            EXPECT_EQ(std::size_t(sndfile.info().frames), peerAfter.size());
        }
    }
}

TEST_F(WavhostRepair, BytesOfAnotherProgramAfterTheAudioStayAndAreNamed) {
    const std::string path = Path("tagged.wav");
    Make("sox -R -n -r 8000 -c 1 -b 16 " + Quoted(path) + " synth 0.2 sine 440");
    wave_test::Bytes bytes = wave_test::ReadFile(path);
    // An ID3v1 tag is the last 128 bytes of a file and begins with "TAG". Appending it leaves the
    // RIFF size alone, so the tag lies outside the RIFF chunk.
    wave_test::Bytes tag(128, ' ');
    std::memcpy(tag.data(), "TAGSong", 7);
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    ASSERT_TRUE(wave_test::WriteFile(path, bytes));

    ToolRun run = Tool("repair " + Quoted(path));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("an ID3v1 tag"), std::string::npos) << run.out;
    EXPECT_EQ(wave_test::ReadFile(path), bytes);
    run = Tool("meta " + Quoted(path) + " --set title --text x");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("an ID3v1 tag"), std::string::npos) << run.err;
    EXPECT_EQ(wave_test::ReadFile(path), bytes);
}

TEST_F(WavhostRepair, RefusesWhatItCannotMendAndLeavesItAlone) {
    const std::string aiff = Path("tone.aiff");
    Make("sox -R -n -r 8000 -c 1 " + Quoted(aiff) + " synth 0.1 sine 440");
    const wave_test::Bytes before = wave_test::ReadFile(aiff);
    ToolRun run = Tool("repair " + Quoted(aiff));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot be repaired: it is not a RIFF, RF64 or BW64 WAVE file"), std::string::npos)
        << run.err;
    EXPECT_EQ(wave_test::ReadFile(aiff), before);
    // Exit code 2 marks a wrong invocation, here no FILE or standard input as FILE. The AIFF above
    // gets 1, for a file that was looked at and refused.
    EXPECT_EQ(Tool("repair").exitCode, 2);
    EXPECT_EQ(Tool("repair - < " + Quoted(aiff)).exitCode, 2);
}

// Formats the module refuses to decode still carry bext and INFO, which info
// shows beside the refusal.
TEST_F(WavhostRepair, InfoShowsTheMetadataOfFilesTheModuleCannotDecode) {
    struct Undecodable {
        const char* name;
        wave_test::Format format;
    };
    const uint8_t ambisonic[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                   0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
    wave_test::Format bformat{0xFFFE, 4, 48000, 16, 0, 0, wave_test::ExtensibleExtension(16, 0, 1)};
    // In the extensible format's extension the sub-format follows 2 bytes of valid bits and 4
    // bytes of channel mask, hence offset 6.
    std::memcpy(bformat.extension.data() + 6, ambisonic, 16);
    wave_test::Bytes imaExtension = {0xF9, 0x01};
    const Undecodable formats[] = {
        {"36-bit PCM", {1, 1, 8000, 36, 8000 * 5, 5, {}, false}},
        {"six-channel IMA ADPCM", {0x11, 6, 8000, 4, 24000, 1536, imaExtension, false}},
        {"ambisonic B-format", bformat},
        {"G.726", {0x64, 1, 8000, 4, 4000, 1, {}, true}},
        {"WMA", {0x161, 2, 44100, 16, 16000, 2973, wave_test::Bytes(10, 0), false}},
    };
    for (const Undecodable& u : formats) {
        SCOPED_TRACE(u.name);
        // 602 bytes is the fixed part of a bext chunk. The description is its first field, so the
        // 14 letters go at the start and the zeros after them end the text.
        wave_test::Bytes bext(602, 0);
        std::memcpy(bext.data(), "Ward recording", 14);
        wave_test::Bytes info = {'I', 'N', 'F', 'O'};
        const wave_test::Bytes title = wave_test::Chunk("INAM", {'R', 'e', 'e', 'l', ' ', '4', 0});
        info.insert(info.end(), title.begin(), title.end());
        const std::string path = Path("undecodable.wav");
        ASSERT_TRUE(wave_test::WriteFile(
            path, wave_test::List("RIFF", "WAVE",
                                  {wave_test::Chunk("fmt ", wave_test::FmtBody(u.format)),
                                   wave_test::Chunk("bext", bext), wave_test::Chunk("LIST", info),
                                   wave_test::Chunk("data", wave_test::Bytes(3072, 0))})));
        const ToolRun run = Tool("info --json " + Quoted(path));
        // A refused file must still produce a complete JSON report, since parse throws on anything
        // else.
        const auto json = nlohmann::json::parse(run.out);
        EXPECT_NE(json.at("result"), 0) << "the module decodes it: the case tests nothing";
        EXPECT_EQ(json.at("tags").at("title"), "Reel 4");
        EXPECT_EQ(json.at("bext").at("description"), "Ward recording");
        const ToolRun text = Tool("info " + Quoted(path));
        EXPECT_NE(text.out.find("Reel 4"), std::string::npos) << text.out;
    }
}

}  // namespace
