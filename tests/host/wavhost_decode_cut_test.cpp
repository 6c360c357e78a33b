// wavhost decode of a file cut after the tool read its header but before the
// module opened it: the module decodes what is left, and the user is told
// that the file changed, instead of a silent shorter decode. The cut is made
// at that moment by a library preloaded before the kernel stand-in.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"

namespace {

using wave_test::Quoted;

struct Decoded {
    int channels = 0;
    std::vector<float> samples;
};

Decoded Read(const std::string& path) {
    wave_test::SndfileReader file(path);
    if (!file.ok()) return {};
    return {file.info().channels, file.Read<float>()};
}

class WavhostDecodeCut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

    // wavhost decode with the cut library preloaded; cutTo empty: no cut.
    // Standard output and standard error together.
    wave_test::ToolOutput Decode(const std::string& in, const std::string& out,
                                 const std::string& cutTo) const {
        const std::string bin = WAVE_TEST_BIN_DIR;
        std::string env = "LD_PRELOAD=" + Quoted(bin + "/libcut_at_open.so") +
                          " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
        if (!cutTo.empty()) env += "WAVE_TEST_CUT_AT_OPEN=" + cutTo + " ";
        return wave_test::RunCapturing(env + Quoted(bin + "/wavhost") + " decode " + Quoted(in) + " -o " +
                                       Quoted(out) + " 2>&1");
    }

    wave_test::ScratchDir scratch_;
};

TEST_F(WavhostDecodeCut, AFileCutBeforeTheModulesOpenDecodesWhatIsLeftWithAWarning) {
    struct Case {
        const char* name;
        const char* format;  // sox's output options
        double keep;         // of the data chunk
        bool blocks;         // of many frames each, whose count the format states
    };
    const Case cases[] = {
        {"s16", "-b 16", 0.5, false},
        {"ms adpcm", "-e ms-adpcm", 0.4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = scratch_.File("source.wav");
        ASSERT_TRUE(wave_test::RunQuietly("sox -R -n -r 22050 -c 2 " + std::string(c.format) + " " +
                                          Quoted(source) + " synth 2 sine 300 sine 500 gain -3"));
        const Decoded whole = Read(source);
        ASSERT_EQ(whole.channels, 2);
        const wave_test::Bytes bytes = wave_test::ReadFile(source);
        auto u16 = [&](std::size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
        std::size_t dataOffset = 0;
        uint32_t dataSize = 0;
        uint32_t blockAlign = 0;
        uint32_t framesPerBlock = 1;
        for (std::size_t at = 12; at + 8 <= bytes.size();) {
            const uint32_t size = u16(at + 4) | u16(at + 6) << 16;
            const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
            if (id == "fmt ") {
                blockAlign = u16(at + 8 + 12);
                if (c.blocks) framesPerBlock = u16(at + 8 + 18);
            } else if (id == "data") {
                dataOffset = at + 8;
                dataSize = size;
                break;
            }
            at += 8 + size + (size & 1);
        }
        ASSERT_NE(dataOffset, 0u);
        ASSERT_NE(blockAlign, 0u);

        // The control: with nothing cut, no warning and every frame.
        const std::string out = scratch_.File("out.wav");
        const wave_test::ToolOutput clean = Decode(source, out, "");
        EXPECT_EQ(clean.exitCode, 0) << clean.out;
        EXPECT_EQ(clean.out.find("warning"), std::string::npos) << clean.out;
        EXPECT_EQ(Read(out).samples.size(), std::size_t(2 * 2 * 22050)) << "the two seconds sox wrote";

        const std::size_t cutTo = dataOffset + std::size_t(c.keep * dataSize) + 1;
        const wave_test::ToolOutput cut = Decode(source, out, std::to_string(cutTo));
        EXPECT_EQ(cut.exitCode, 0) << cut.out;
        EXPECT_NE(cut.out.find("source.wav changed while it was read (" + std::to_string(bytes.size()) +
                               " bytes, then " + std::to_string(cutTo) + ")"),
                  std::string::npos)
            << cut.out;
        // What the module found: the frames the cut file holds, each as the
        // whole file has it.
        const Decoded got = Read(out);
        ASSERT_EQ(got.channels, 2);
        ASSERT_GT(got.samples.size(), 0u);
        ASSERT_LT(got.samples.size(), whole.samples.size());
        EXPECT_EQ(got.samples.size(), (cutTo - dataOffset) / blockAlign * framesPerBlock * 2);
        for (std::size_t i = 0; i < got.samples.size(); ++i) {
            ASSERT_EQ(got.samples[i], whole.samples[i]) << "sample " << i;
        }
    }
}

}  // namespace
