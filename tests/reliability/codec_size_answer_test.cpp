// A codec manager whose drivers work sample by sample: the destination-size
// answer splits a codec block (one real driver answers 55,125 bytes for
// stereo A-law, whose blocks are 2 bytes) and a conversion decodes the split
// frame's first half. The module asks for whole blocks whatever the answer,
// so a file still imports in full and matches libsndfile's decode. Files
// from sox and ffmpeg; the stand-in's hook gives its drivers that shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability_session.h"
#include "scratch_dir.h"
#include "tool_runner.h"

namespace wave_test {
namespace {

struct Case {
    const char* name;
    const char* command;  // writes {out} from a sox-made signal
    bool partBlocks;      // the sample-by-sample shape, or the stand-in's own
};

// The program's one host and module; its set-up and tear-down reset the hooks.
class CodecSizeAnswer : public ReliabilitySession, public ::testing::WithParamInterface<Case> {
protected:
    ScratchDir scratch_;
};

// Odd frame counts: the module asks for as many decoded bytes as the file
// has frames, so half of that in source bytes is odd, which splits a frame
// of any even channel count. 110,250 frames is the file the fault was found
// with.
const Case kCases[] = {
    {"alaw_stereo_found",
     "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=440:r=44100:d=2.5' -ac 2 "
     "-c:a pcm_alaw {out}",
     true},
    {"alaw_stereo_odd", "sox -n -r 22050 -c 2 -e a-law {out} synth 66151s sine 440 sine 660", true},
    {"alaw_stereo_blocks",
     "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=440:r=44100:d=2.5' -ac 2 "
     "-c:a pcm_alaw {out}",
     false},
    {"mulaw_6ch_odd", "sox -n -r 16000 -c 6 -e u-law {out} synth 66151s sine 300 sine 500", true},
    {"mulaw_mono_odd", "sox -n -r 8000 -c 1 -e u-law {out} synth 66151s sine 300", true},
};

TEST_P(CodecSizeAnswer, WholeBlocksDecodeInFull) {
    const Case& c = GetParam();
    ASSERT_TRUE(scratch_.ok());
    const std::string path = scratch_.File(std::string(c.name) + ".wav");
    std::string command = c.command;
    command.replace(command.find("{out}"), 5, Quoted(path));
    ASSERT_TRUE(RunQuietly(command)) << command;
    const std::optional<Source> source = DecodeSource(path, true);
    ASSERT_TRUE(source.has_value());

    acm_fault::AnswerPartBlocks(c.partBlocks);
    host_app::ImportedFile file(host(), module());
    ASSERT_EQ(file.Open(path), wave_import::resOk);
    ASSERT_EQ(file.Describe(), wave_import::resOk);
    // A stated length (a fact chunk) may end inside the last whole block,
    // which libsndfile decodes whole.
    const int64_t frames = file.Info().frameCount;
    ASSERT_GT(frames, 0);
    ASSERT_LE(frames, source->frames);
    std::vector<std::vector<float>> out;
    // One request for the whole file crosses every conversion block.
    ASSERT_EQ(file.Import(0, uint32_t(frames), out), wave_import::resOk);
    EXPECT_TRUE(DeliversFrames(out, *source, 0, uint32_t(frames)));
}

INSTANTIATE_TEST_SUITE_P(Skewed, CodecSizeAnswer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wave_test
